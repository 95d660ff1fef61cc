"""Shared pieces of the hosted HTML pages: layout, static files, cookies, redirects."""

import html
import os
import re

from .routing import SESSION_COOKIE, error_response
from .wire import Response

HTML_TYPE = "text/html; charset=utf-8"
SITE_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "site")
STATIC_PREFIX = "/static/"
_STATIC_TYPES = {".css": "text/css; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                 ".svg": "image/svg+xml"}
_STATIC_NAME = re.compile(r"[a-z0-9][a-z0-9-]*\.(css|js|svg)\Z")

# Inline styles stay allowed: the desktop application's page scripts style the links they add.
_POLICY = ("default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
           "object-src 'none'; base-uri 'none'; frame-ancestors 'none'; form-action 'self'")
PAGE_HEADERS = [
    ("Cache-Control", "no-store"),
    ("Content-Security-Policy", _POLICY),
    ("X-Content-Type-Options", "nosniff"),
    ("Referrer-Policy", "same-origin"),
]

# Host-only (no Domain), so a cookie the desktop application writes for the same
# host replaces it instead of standing beside it; no Max-Age: a browsing-session cookie.
COOKIE_ATTRIBUTES = "Path=/; Secure; HttpOnly"


def escape(text):
    return html.escape(str(text), quote=True)


def set_session_cookie(token):
    return ("Set-Cookie", "%s=%s; %s" % (SESSION_COOKIE, token, COOKIE_ATTRIBUTES))


def clear_session_cookie():
    return ("Set-Cookie", "%s=; %s; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT"
            % (SESSION_COOKIE, COOKIE_ATTRIBUTES))


def service_origin(ex):
    """The https origin the client used, as the browser serialises it."""
    host = (ex.request.header("host") or "").strip().lower()
    if not host:
        port = ex.conn.sock.getsockname()[1]
        host = "localhost" if port == 443 else "localhost:%d" % port
    elif host.endswith(":443"):
        host = host[:-4]
    return "https://" + host


def session_of(ex):
    """(status, account) for the request's session cookie, as the service interface judges it."""
    return ex.state.authenticate(ex.request.cookie(SESSION_COOKIE))


def redirect(location, status=302, headers=None):
    body = ('<!doctype html><title>Redirecting</title><p><a href="%s">Continue</a></p>' % escape(location))
    return Response(status, body.encode("utf-8"), HTML_TYPE,
                    [("Location", location), ("Cache-Control", "no-store")] + list(headers or []))


def appbar(account=None, links=True, current=None):
    """The service's top bar. `links` carries the element the desktop application fills."""
    nav = [("/lumetras", "Lumetras"), ("/guest", "Guest"), ("/commissions", "Commissions")]
    items = "".join(
        '<a href="%s"%s>%s</a>' % (href, ' aria-current="page"' if href == current else "", label)
        for href, label in nav
    )
    slot = '<span id="lumetra-workspace-links" class="workspace-links"></span>' if links else ""
    if account:
        who = ('<span class="account" title="Signed in">%s</span>'
               '<a class="signout" href="/logout">Sign out</a>' % escape(account))
    else:
        who = '<a class="signin" href="/login">Sign in</a>'
    return ('<header class="appbar"><a class="brand" href="/lumetras">'
            '<span class="mark" aria-hidden="true"></span>Lumetra</a>'
            '<nav class="appnav" aria-label="Workspace">%s%s</nav>'
            '<div class="who">%s</div></header>' % (items, slot, who))


def page(title, body, scripts=(), styles=("hosted.css",), status=200, headers=None, body_class=""):
    """A complete hosted page; every style and script is a file under /static/."""
    head = "".join('<link rel="stylesheet" href="%s%s">' % (STATIC_PREFIX, name) for name in styles)
    tail = "".join('<script src="%s%s" defer></script>' % (STATIC_PREFIX, name) for name in scripts)
    text = ('<!doctype html><html lang="en"><head><meta charset="utf-8">'
            '<meta name="viewport" content="width=device-width, initial-scale=1">'
            '<link rel="icon" href="%sfavicon.svg">'
            '<title>%s</title>%s%s</head><body class="%s">%s</body></html>'
            % (STATIC_PREFIX, escape(title), head, tail, escape(body_class), body))
    return Response(status, text.encode("utf-8"), HTML_TYPE, PAGE_HEADERS + list(headers or []))


_files = {}


def static_file(ex):
    name = ex.params["name"]
    if not _STATIC_NAME.match(name):
        return error_response(404, "no such file")
    if name not in _files:
        try:
            with open(os.path.join(SITE_DIR, name), "rb") as f:
                _files[name] = f.read()
        except OSError:
            return error_response(404, "no such file")
    kind = _STATIC_TYPES[os.path.splitext(name)[1]]
    return Response(200, _files[name], kind, [("Cache-Control", "no-cache"), ("X-Content-Type-Options", "nosniff")])
