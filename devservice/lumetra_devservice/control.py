"""The test control API under /__dev/ (no session needed, never logged)."""

import json
import re

from . import signin, web
from .faults import Fault
from .routing import error_response, json_response, route
from .state import DEFAULT_ACCOUNT
from .streams import APP_EVENTS

PREFIX = "/__dev/"
_DATA_NAMES = re.compile(r"(view|businessTasks|businessReference|results/[^/]+|files/[^/]+/[^/]+)\Z")
_TOKEN = re.compile(r"[A-Za-z0-9._~-]{1,4096}\Z")


class _BadBody(Exception):
    pass


def _json_body(ex):
    try:
        return json.loads(ex.request.body.decode("utf-8") or "null")
    except (UnicodeDecodeError, ValueError):
        raise _BadBody("the body is not JSON")


def _number_query(ex, key, default):
    raw = ex.request.query_value(key)
    if raw is None:
        return default
    try:
        return float(raw)
    except ValueError:
        raise _BadBody("%s must be a number" % key)


def _guarded(handler):
    def wrapper(ex):
        try:
            return handler(ex)
        except _BadBody as exc:
            return error_response(400, str(exc))
        except ValueError as exc:
            return error_response(400, str(exc))

    return wrapper


def health(ex):
    return json_response({"ok": True})


def reset(ex):
    ex.state.reset()
    return json_response({"ok": True})


def requests_log(ex):
    """Optional ?path= filters by path; ?count=N waits (up to ?timeout=, 10 s) for N entries."""
    path = ex.request.query_value("path")
    count = ex.request.query_value("count")
    if count is not None:
        if not count.isdigit():
            raise _BadBody("count must be a whole number")
        ex.state.wait_for_requests(path, int(count), _number_query(ex, "timeout", 10.0))
    return json_response(ex.state.logged(path))


def clear_requests(ex):
    ex.state.clear_log()
    return json_response({"ok": True})


def add_faults(ex):
    body = _json_body(ex)
    items = body if isinstance(body, list) else [body]
    faults = [Fault(fields) for fields in items]  # all or nothing
    for fault in faults:
        ex.state.add_fault(fault)
    return json_response({"added": len(faults)})


def list_faults(ex):
    return json_response(ex.state.list_faults())


def clear_faults(ex):
    ex.state.clear_faults()
    return json_response({"ok": True})


def push_events(ex):
    body = _json_body(ex)
    if not isinstance(body, dict):
        raise _BadBody("expected an object")
    lines = body.get("lines", [])
    close = body.get("close", False)
    path = body.get("path", APP_EVENTS)
    split = body.get("split", False)
    after = body.get("after", 0)
    wait = body.get("waitForStream", 0)
    if not isinstance(lines, list) or not all(isinstance(l, str) for l in lines):
        raise _BadBody("lines must be a list of strings")
    if not isinstance(close, bool) or not isinstance(split, bool) or not isinstance(path, str):
        raise _BadBody("close and split are booleans, path a string")
    if isinstance(wait, bool) or not isinstance(wait, (int, float)):
        raise _BadBody("waitForStream must be a number of seconds")
    if isinstance(after, bool) or not isinstance(after, int) or after < 0:
        raise _BadBody("after must be a stream mark")
    if wait > 0:
        ex.state.hub.wait_for(path, 1, wait, after)
    payload = [line.encode("utf-8") + b"\n" for line in lines]
    delivered = ex.state.hub.publish(path, payload, close=close, split=split, after=after)
    return json_response({"delivered": delivered})


def open_streams(ex):
    """?path=P&count=N waits (up to ?timeout=, 10 s) until N streams of P are open.

    With ?after=M only streams opened after the mark M count, and the answer is
    {"path": P, "open": how many such streams are open}.
    """
    path = ex.request.query_value("path")
    count = ex.request.query_value("count")
    after = ex.request.query_value("after")
    if after is not None and not after.isdigit():
        raise _BadBody("after must be a stream mark")
    if path is not None and count is not None:
        if not count.isdigit():
            raise _BadBody("count must be a whole number")
        ex.state.hub.wait_for(path, int(count), _number_query(ex, "timeout", 10.0), int(after or 0))
    if after is not None and path is not None:
        return json_response({"path": path, "open": ex.state.hub.open_after(path, int(after))})
    return json_response(ex.state.hub.counts())


def open_gate(ex):
    ex.state.open_gate(ex.params["name"])
    return json_response({"opened": ex.params["name"]})


def stream_mark(ex):
    return json_response({"mark": ex.state.hub.mark()})


def put_session(ex):
    body = _json_body(ex)
    if not isinstance(body, dict):
        raise _BadBody("expected an object")
    tokens = body.get("tokens", {})
    forbidden = body.get("forbidden", [])
    if not isinstance(tokens, dict) or not all(isinstance(v, str) and v for v in tokens.values()):
        raise _BadBody("tokens must map each token to an account name")
    if not isinstance(forbidden, list) or not all(isinstance(t, str) for t in forbidden):
        raise _BadBody("forbidden must be a list of tokens")
    for token in list(tokens) + forbidden:
        if not _TOKEN.match(token):
            raise _BadBody("a token may hold only letters, digits and - . _ ~")
    ex.state.set_sessions(tokens, forbidden)
    return json_response(ex.state.sessions())


def get_session(ex):
    return json_response(ex.state.sessions())


def login(ex):
    """Signs a hosted page in: sets the session cookie and redirects (?next=, default /lumetras).

    ?token=T sets T as it is (registered for ?account= when given, so an unknown
    token stays unknown); without a token a new session of ?account= is made.
    """
    token = ex.request.query_value("token")
    account = ex.request.query_value("account")
    target = ex.request.query_value("next") or "/lumetras"
    if not target.startswith("/") or target.startswith("//") or "\\" in target:
        raise _BadBody("next must be a path on this service")
    if account is not None and not account:
        raise _BadBody("account must not be empty")
    if token is None:
        token = signin.new_key()
        account = account or DEFAULT_ACCOUNT
    elif not _TOKEN.match(token):
        raise _BadBody("a token may hold only letters, digits and - . _ ~")
    if account is not None:
        ex.state.add_session(token, account)
    return web.redirect(target, headers=[web.set_session_cookie(token)])


def new_ticket(ex):
    """A desktop ticket as the token endpoint would grant it: {"account": A} → {"ticket", "account"}."""
    body = _json_body(ex) or {}
    if not isinstance(body, dict):
        raise _BadBody("expected an object")
    account = body.get("account", DEFAULT_ACCOUNT)
    if not isinstance(account, str) or not account:
        raise _BadBody("account must be a non-empty string")
    return json_response({"ticket": signin.issue_ticket(ex.state, account), "account": account})


def _data_key(ex):
    name = ex.params["name"]
    if not _DATA_NAMES.match(name):
        raise _BadBody("unknown document: " + name)
    account = ex.request.query_value("account")
    if account is not None:
        if name != "view":
            raise _BadBody("only the view can be replaced per account")
        return "view@" + account
    return name


def put_data(ex):
    key = _data_key(ex)
    ex.state.put_document(key, ex.request.body)
    return json_response({"replaced": key, "bytes": len(ex.request.body)})


def delete_data(ex):
    key = _data_key(ex)
    return json_response({"restored": key, "wasReplaced": ex.state.drop_document(key)})


def _control(method, tail, handler):
    return route(method, re.escape(PREFIX) + tail, _guarded(handler), auth=False)


ROUTES = [
    _control("GET", "health", health),
    _control("POST", "reset", reset),
    _control("GET", "requests", requests_log),
    _control("DELETE", "requests", clear_requests),
    _control("POST", "faults", add_faults),
    _control("GET", "faults", list_faults),
    _control("DELETE", "faults", clear_faults),
    _control("POST", "events", push_events),
    _control("GET", "streams", open_streams),
    _control("GET", "streams/mark", stream_mark),
    _control("POST", "gates/(?P<name>[A-Za-z0-9_.-]+)", open_gate),
    _control("PUT", "session", put_session),
    _control("GET", "session", get_session),
    _control("GET", "login", login),
    _control("POST", "ticket", new_ticket),
    _control("PUT", "data/(?P<name>.+)", put_data),
    _control("DELETE", "data/(?P<name>.+)", delete_data),
]
