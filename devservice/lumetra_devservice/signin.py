"""Desktop sign-in: authorization code with PKCE, the token endpoint that grants a
one-time ticket, and the hosted ticket exchange that turns it into a session cookie.

The authorization endpoint approves at once (there is no Google here): a browser
that already holds a session signs in as that account, any other as the default one.
"""

import base64
import hashlib
import hmac
import json
import re
import secrets
from urllib.parse import parse_qs, urlencode

from . import web
from .routing import json_response, route
from .state import DEFAULT_ACCOUNT

CLIENT_ID = "lumetra-mac"
SCOPE = "lumetra:mac-session"
AUTHORIZE = "/oauth/codex/authorize"
TOKEN = "/oauth/codex/token"
EXCHANGE = "/auth/google/mac-session"
CODE_SECONDS = 600.0
TICKET_SECONDS = 120.0

_LOOPBACK = re.compile(r"http://127\.0\.0\.1:([1-9][0-9]{0,4})/lumetra-auth\Z")
_KEY = re.compile(r"[A-Za-z0-9_-]{43}\Z")  # codes, tickets, S256 challenges
_VERIFIER = re.compile(r"[A-Za-z0-9._~-]{43,128}\Z")
_NO_STORE = [("Cache-Control", "no-store"), ("Pragma", "no-cache")]


def new_key():
    """43 base64url characters from 32 random bytes, the form the desktop application checks."""
    return secrets.token_urlsafe(32)


def _loopback(uri):
    found = _LOOPBACK.match(uri or "")
    return found is not None and int(found.group(1)) <= 65535


def _single_values(query):
    """name → value, or None when a parameter is repeated (never allowed in OAuth)."""
    if any(len(values) > 1 for values in query.values()):
        return None
    return {name: values[0] for name, values in query.items()}


def _challenge_of(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


def issue_ticket(state, account):
    ticket = new_key()
    state.add_grant(("ticket", ticket), {"account": account}, TICKET_SECONDS)
    return ticket


# --- authorization endpoint ------------------------------------------------

def _refuse_page(message):
    # Without a trustworthy redirect the error stays in the browser (no open redirector).
    body = web.appbar(links=False) + (
        '<main class="notice"><h1>Sign-in request refused</h1><p>%s</p>'
        '<p><a href="/login">Back to sign-in</a></p></main>' % web.escape(message))
    return web.page("Sign-in request refused", body, status=400)


def authorize(ex):
    params = _single_values(ex.request.query)
    if params is None:
        first = {name: values[0] for name, values in ex.request.query.items()}
        if first.get("client_id") == CLIENT_ID and _loopback(first.get("redirect_uri")):
            return _back(ex, first["redirect_uri"], first.get("state"), "invalid_request",
                         "a parameter was repeated")
        return _refuse_page("The sign-in request repeats a parameter.")
    if params.get("client_id") != CLIENT_ID:
        return _refuse_page("The sign-in request names an unknown application.")
    redirect_uri = params.get("redirect_uri")
    if not _loopback(redirect_uri):
        return _refuse_page("The sign-in request returns to an address this application may not use.")
    state = params.get("state")
    origin = web.service_origin(ex)
    checks = [
        (params.get("response_type") == "code", "unsupported_response_type", "response_type must be code"),
        (bool(state), "invalid_request", "state is required"),
        (params.get("code_challenge_method") == "S256", "invalid_request", "PKCE with S256 is required"),
        (bool(_KEY.match(params.get("code_challenge") or "")), "invalid_request",
         "code_challenge must be a S256 challenge"),
        (params.get("scope") == SCOPE, "invalid_scope", "the scope must be " + SCOPE),
        (params.get("resource") == origin + "/guest", "invalid_target", "unknown resource"),
    ]
    for passed, error, description in checks:
        if not passed:
            return _back(ex, redirect_uri, state, error, description)

    status, account = web.session_of(ex)
    code = new_key()
    ex.state.add_grant(("code", code), {
        "account": account if status == 200 else DEFAULT_ACCOUNT,
        "challenge": params["code_challenge"],
        "redirectUri": redirect_uri,
        "resource": params["resource"],
    }, CODE_SECONDS)
    query = urlencode([("code", code), ("state", state), ("iss", origin)])
    return web.redirect(redirect_uri + "?" + query, headers=[("Referrer-Policy", "no-referrer")])


def _back(ex, redirect_uri, state, error, description):
    pairs = [("error", error), ("error_description", description)]
    if state:
        pairs.append(("state", state))
    pairs.append(("iss", web.service_origin(ex)))
    return web.redirect(redirect_uri + "?" + urlencode(pairs), headers=[("Referrer-Policy", "no-referrer")])


# --- token endpoint --------------------------------------------------------

def _token_error(error, description, status=400):
    return json_response({"error": error, "error_description": description}, status, _NO_STORE)


def token(ex):
    kind = (ex.request.header("content-type") or "").split(";")[0].strip().lower()
    if kind != "application/x-www-form-urlencoded":
        return _token_error("invalid_request", "the body must be form-encoded")
    try:
        form = _single_values(parse_qs(ex.request.body.decode("utf-8"), keep_blank_values=True))
    except UnicodeDecodeError:
        form = None
    if form is None:
        return _token_error("invalid_request", "the form is not valid or repeats a parameter")
    if "grant_type" not in form:
        return _token_error("invalid_request", "grant_type is required")
    if form["grant_type"] != "authorization_code":
        return _token_error("unsupported_grant_type", "only authorization_code is supported")
    if form.get("client_id") != CLIENT_ID:
        return _token_error("invalid_client", "unknown client", 401)
    missing = [k for k in ("code", "redirect_uri", "code_verifier", "resource") if not form.get(k)]
    if missing:
        return _token_error("invalid_request", "missing " + ", ".join(missing))
    if not _VERIFIER.match(form["code_verifier"]):
        return _token_error("invalid_request", "code_verifier is malformed")

    # Taken on first use, so a failed attempt also spends the code.
    grant = ex.state.take_grant(("code", form["code"]))
    if grant is None:
        return _token_error("invalid_grant", "the code is unknown, used or expired")
    if form["redirect_uri"] != grant["redirectUri"]:
        return _token_error("invalid_grant", "redirect_uri differs from the authorization request")
    if form["resource"] != grant["resource"]:
        return _token_error("invalid_target", "resource differs from the authorization request")
    if not hmac.compare_digest(_challenge_of(form["code_verifier"]), grant["challenge"]):
        return _token_error("invalid_grant", "code_verifier does not match the challenge")
    ticket = issue_ticket(ex.state, grant["account"])
    return json_response({
        "ticket": ticket,
        "token_type": "lumetra-desktop-ticket",
        "expires_in": int(TICKET_SECONDS),
        "scope": SCOPE,
    }, 200, _NO_STORE)


# --- hosted ticket exchange ------------------------------------------------

def exchange(ex):
    request = ex.request
    origin = request.header("origin")
    if origin is not None and origin != web.service_origin(ex):
        return json_response({"error": "cross-origin request refused"}, 403, _NO_STORE)
    kind = (request.header("content-type") or "").split(";")[0].strip().lower()
    if kind != "application/json":
        return json_response({"error": "the body must be JSON"}, 415, _NO_STORE)
    try:
        body = json.loads(request.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        body = None
    if not isinstance(body, dict) or set(body) != {"ticket"} or not isinstance(body["ticket"], str):
        return json_response({"error": "expected an object with one ticket"}, 400, _NO_STORE)
    grant = ex.state.take_grant(("ticket", body["ticket"])) if _KEY.match(body["ticket"]) else None
    if grant is None:
        return json_response({"error": "the ticket is unknown, used or expired"}, 401, _NO_STORE)
    session = new_key()
    ex.state.add_session(session, grant["account"])
    return json_response({"ok": True, "account": grant["account"], "location": "/guest"}, 200,
                         _NO_STORE + [web.set_session_cookie(session)])


ROUTES = [
    route("GET", re.escape(AUTHORIZE), authorize, auth=False),
    route("POST", re.escape(TOKEN), token, auth=False),
    route("POST", re.escape(EXCHANGE), exchange, auth=False),
]
