"""The desktop sign-in: authorization code with PKCE, the desktop ticket, and its exchange for the session cookie.

    LUMETRA_DEV_CERTS_DIR=build/devcerts python3 -m unittest discover -s devservice/tests
"""

import base64
import hashlib
import json
import re
from urllib.parse import parse_qsl, urlencode, urlsplit

from service import TOKEN, ServiceCase, check

PKCE_VERIFIER = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"
PKCE_CHALLENGE = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"  # RFC 7636 appendix B, for the verifier above
LOOPBACK = "http://127.0.0.1:51234/lumetra-auth"


def authorize_query(svc, **changes):
    params = {
        "client_id": "lumetra-mac", "response_type": "code", "scope": "lumetra:mac-session",
        "resource": "https://localhost:%d/guest" % svc.port, "code_challenge_method": "S256",
        "code_challenge": PKCE_CHALLENGE, "redirect_uri": LOOPBACK, "state": "st-" + "a" * 40,
    }
    params.update(changes)
    return "/oauth/codex/authorize?" + urlencode([(k, v) for k, v in params.items() if v is not None])


def redirect_params(resp):
    location = resp.getheader("Location") or ""
    check(location.startswith(LOOPBACK + "?"), "redirect goes back to the loopback address: %r" % location)
    return dict(parse_qsl(urlsplit(location).query, keep_blank_values=True))


def new_code(svc, headers=None):
    resp, _ = svc.request("GET", authorize_query(svc), headers=headers)
    check(resp.status == 302, "authorize answers with a redirect, not %d" % resp.status)
    return redirect_params(resp)["code"]


def redeem(svc, code, content_type="application/x-www-form-urlencoded", **changes):
    form = {"grant_type": "authorization_code", "client_id": "lumetra-mac",
            "resource": "https://localhost:%d/guest" % svc.port, "redirect_uri": LOOPBACK,
            "code": code, "code_verifier": PKCE_VERIFIER}
    form.update(changes)
    body = urlencode([(k, v) for k, v in form.items() if v is not None])
    resp, data = svc.request("POST", "/oauth/codex/token", body=body, headers={"Content-Type": content_type})
    return resp, json.loads(data)


def exchange(svc, body, headers=None):
    headers = {"Content-Type": "application/json", **(headers or {})}
    return svc.request("POST", "/auth/google/mac-session", body=body, headers=headers)


KEY43 = re.compile(r"[A-Za-z0-9_-]{43}\Z")


class SignIn(ServiceCase):
    def test_signin(self):
        svc = self.svc
        check(base64.urlsafe_b64encode(hashlib.sha256(PKCE_VERIFIER.encode()).digest()).rstrip(b"=").decode()
              == PKCE_CHALLENGE, "test vector")
        origin = "https://localhost:%d" % svc.port

        # The whole road: authorize, redeem, exchange the ticket, use the cookie.
        resp, _ = svc.request("GET", authorize_query(svc))
        check(resp.status == 302, "authorize redirects")
        back = redirect_params(resp)
        check(set(back) == {"code", "state", "iss"} and back["iss"] == origin and back["state"] == "st-" + "a" * 40,
              "redirect carries exactly code, state and iss: %r" % back)
        check(KEY43.match(back["code"]), "43-character code")
        resp, reply = redeem(svc, back["code"])
        check(resp.status == 200 and KEY43.match(reply.get("ticket", "")), "token reply with a ticket: %r" % reply)
        check(resp.getheader("Cache-Control") == "no-store", "token reply is not cached")
        check(redeem(svc, back["code"])[1]["error"] == "invalid_grant", "a code works once")
        resp, _ = exchange(svc, json.dumps({"ticket": reply["ticket"]}), {"Origin": origin})
        cookie = resp.getheader("Set-Cookie") or ""
        found = re.fullmatch(r"lumetra_session=([A-Za-z0-9._~-]{1,4096}); Path=/; Secure; HttpOnly", cookie)
        check(resp.status == 200 and found, "ticket exchange sets the session cookie: %d %r" % (resp.status, cookie))
        view = svc.get_json("/native/api/view/lumetras", {"Cookie": "lumetra_session=" + found.group(1)})
        check(view["account"] == "avery.lind", "the new session reads the workspace")
        resp, _ = exchange(svc, json.dumps({"ticket": reply["ticket"]}))
        check(resp.status == 401 and resp.getheader("Set-Cookie") is None, "a ticket works once")

        # A browser that is already signed in signs the application in as that account.
        svc.control("PUT", "session", {"tokens": {TOKEN: "avery.lind", "token-b": "blake"}})
        ticket = redeem(svc, new_code(svc, {"Cookie": "lumetra_session=token-b"}))[1]["ticket"]
        resp, data = exchange(svc, json.dumps({"ticket": ticket}))
        check(json.loads(data)["account"] == "blake", "the ticket carries the browser's account")

        refused = [  # no trustworthy redirect: the browser gets a page
            {"client_id": "other-app"},
            {"redirect_uri": "http://localhost:51234/lumetra-auth"},
            {"redirect_uri": "https://127.0.0.1:51234/lumetra-auth"},
            {"redirect_uri": "http://127.0.0.1/lumetra-auth"},
            {"redirect_uri": "http://127.0.0.1:70000/lumetra-auth"},
            {"redirect_uri": "http://127.0.0.1:51234/lumetra-auth/"},
            {"redirect_uri": "http://127.0.0.1:51234/lumetra-auth?x=1"},
        ]
        for changes in refused:
            resp, _ = svc.request("GET", authorize_query(svc, **changes))
            check(resp.status == 400 and resp.getheader("Location") is None, "authorize refuses %r" % changes)
        sent_back = [
            ({"response_type": "token"}, "unsupported_response_type"),
            ({"code_challenge_method": "plain"}, "invalid_request"),
            ({"code_challenge_method": None}, "invalid_request"),
            ({"code_challenge": PKCE_CHALLENGE[:42]}, "invalid_request"),
            ({"state": None}, "invalid_request"),
            ({"scope": "lumetra:mac-session openid"}, "invalid_scope"),
            ({"resource": origin + "/guest/"}, "invalid_target"),
        ]
        for changes, error in sent_back:
            resp, _ = svc.request("GET", authorize_query(svc, **changes))
            back = redirect_params(resp)
            check(back.get("error") == error and "code" not in back and back["iss"] == origin,
                  "authorize %r answers %r" % (changes, back))
        resp, _ = svc.request("GET", authorize_query(svc) + "&state=again")
        check(redirect_params(resp).get("error") == "invalid_request", "a repeated parameter is refused")

        token_errors = [
            ({"code_verifier": "x" * 43}, 400, "invalid_grant"),
            ({"redirect_uri": "http://127.0.0.1:51235/lumetra-auth"}, 400, "invalid_grant"),
            ({"resource": origin + "/lumetras"}, 400, "invalid_target"),
            ({"client_id": "other-app"}, 401, "invalid_client"),
            ({"grant_type": "refresh_token"}, 400, "unsupported_grant_type"),
            ({"code_verifier": None}, 400, "invalid_request"),
            ({"code_verifier": "short"}, 400, "invalid_request"),
            ({"content_type": "application/json"}, 400, "invalid_request"),
        ]
        for changes, status, error in token_errors:
            resp, reply = redeem(svc, new_code(svc), **changes)
            check(resp.status == status and reply.get("error") == error and "ticket" not in reply,
                  "token %r gives %d %r" % (changes, resp.status, reply))
        code = new_code(svc)
        redeem(svc, code, code_verifier="y" * 43)
        check(redeem(svc, code)[1].get("error") == "invalid_grant", "a failed redemption spends the code")
        code = new_code(svc)
        svc.control("POST", "reset")
        check(redeem(svc, code)[1].get("error") == "invalid_grant", "reset drops pending codes")

        ticket = svc.control("POST", "ticket", {"account": "blake"})["ticket"]
        exchange_errors = [
            (json.dumps({"ticket": ticket}), {"Content-Type": "text/plain"}, 415),
            (json.dumps({"ticket": ticket}), {"Origin": "https://elsewhere.example"}, 403),
            ("{not json", {}, 400),
            (json.dumps({"ticket": ticket, "extra": 1}), {}, 400),
            (json.dumps({"ticket": "A" * 43}), {}, 401),
        ]
        for body, headers, status in exchange_errors:
            resp, _ = exchange(svc, body, headers)
            check(resp.status == status and resp.getheader("Set-Cookie") is None,
                  "exchange %r %r gives %d, not %d" % (body[:30], headers, resp.status, status))
        resp, data = exchange(svc, json.dumps({"ticket": ticket}))
        check(resp.status == 200 and json.loads(data)["account"] == "blake", "refused attempts leave the ticket usable")
        check(svc.request("GET", "/auth/google/mac-session")[0].status == 405, "the exchange takes POST only")
