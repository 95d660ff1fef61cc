"""Table-driven routing. Each area module exposes ROUTES, a list of `route(...)`."""

import json
import re

from .wire import Response

JSON_TYPE = "application/json; charset=utf-8"
EVENT_STREAM_TYPE = "text/event-stream; charset=utf-8"
SESSION_COOKIE = "lumetra_session"


class Route:
    def __init__(self, method, pattern, handler, auth):
        self.method = method
        self.regex = re.compile(pattern + r"\Z")
        self.handler = handler
        self.auth = auth


def route(method, pattern, handler, auth=True):
    """pattern is a regular expression over the path (no query); named groups become params."""
    return Route(method, pattern, handler, auth)


class Exchange:
    """What a handler gets: the request, its path parameters and the shared state.

    A handler returns a Response, or writes to `conn` itself (streams) and
    returns None, or False when the connection must not be reused.
    """

    def __init__(self, request, conn, state, params, account=None):
        self.request = request
        self.conn = conn
        self.state = state
        self.params = params
        self.account = account


def json_response(obj, status=200, headers=None):
    body = json.dumps(obj, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    return Response(status, body, JSON_TYPE, headers)


def error_response(status, message):
    return json_response({"error": message, "status": status}, status)


class Router:
    def __init__(self, modules):
        self.routes = []
        for module in modules:
            self.routes.extend(module.ROUTES)

    def match(self, method, path):
        """(route, params) or (None, status) with 404 or 405."""
        allowed = False
        for candidate in self.routes:
            found = candidate.regex.match(path)
            if not found:
                continue
            if candidate.method == method:
                return candidate, found.groupdict()
            allowed = True
        return None, 405 if allowed else 404
