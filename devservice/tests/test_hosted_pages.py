"""The hosted pages the workspace window shows, their sign-in and sign-out routes, the hosted paths of the service
interface, and the local business page.

    LUMETRA_DEV_CERTS_DIR=build/devcerts python3 -m unittest discover -s devservice/tests
"""

import html.parser
import http.client
import re
import shutil
import socket
import subprocess
import unittest

from service import COOKIE, TOKEN, Service, ServiceCase, certdir, check


class Page(html.parser.HTMLParser):
    """A small element tree: each node is a dict with tag, attrs, parent, children."""

    VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.root = {"tag": None, "attrs": {}, "parent": None, "children": []}
        self.at = self.root
        self.feed(text)
        self.close()

    def handle_starttag(self, tag, attrs):
        node = {"tag": tag, "attrs": dict(attrs), "parent": self.at, "children": []}
        self.at["children"].append(node)
        if tag not in self.VOID:
            self.at = node

    def handle_endtag(self, tag):
        node = self.at
        while node is not self.root and node["tag"] != tag:
            node = node["parent"]
        if node is not self.root:
            self.at = node["parent"]

    def nodes(self, node=None):
        for child in (node or self.root)["children"]:
            yield child
            yield from self.nodes(child)

    def find(self, test, node=None):
        return next((n for n in self.nodes(node) if test(n)), None)


def has_class(name):
    return lambda n: name in n["attrs"].get("class", "").split()


def has_id(name):
    return lambda n: n["attrs"].get("id") == name


def next_element(node):
    siblings = node["parent"]["children"]
    at = siblings.index(node)
    return siblings[at + 1] if at + 1 < len(siblings) else None


def inside(node, test):
    node = node["parent"]
    while node is not None:
        if test(node):
            return True
        node = node["parent"]
    return False


def check_assets(fetch, page, where):
    """Every style and script of a page is a file of the same service, served with its type."""
    kinds = {"script": ("src", "text/javascript"), "link": ("href", None)}
    scripts = []
    for node in page.nodes():
        if node["tag"] not in kinds:
            continue
        attr, kind = kinds[node["tag"]]
        target = node["attrs"].get(attr)
        check(target is not None, "%s: inline <%s> on the page" % (where, node["tag"]))
        check(target.startswith("/") and not target.startswith("//"), "%s: %s is not on the service" % (where, target))
        resp, data = fetch(target)
        check(resp.status == 200 and data, "%s: %s gives %d" % (where, target, resp.status))
        rel = node["attrs"].get("rel", "")
        wanted = kind or {"stylesheet": "text/css", "icon": "image/svg+xml"}[rel]
        check(resp.getheader("Content-Type", "").startswith(wanted), "%s: %s type" % (where, target))
        if node["tag"] == "script":
            scripts.append(data)
    return scripts


def node_checks(sources):
    if not shutil.which("node"):
        return
    for source in sources:
        out = subprocess.run(["node", "--check", "-"], input=source, capture_output=True, timeout=30)
        check(out.returncode == 0, "page script does not parse: %s" % out.stderr[:300])


class HostedPages(ServiceCase):
    def test_hosted_pages(self):
        svc = self.svc
        svc.control("PUT", "session", {"tokens": {TOKEN: "avery.lind"}, "forbidden": ["barred"]})
        uuid = "0f8e2d4c-6b1a-4e3f-9d7c-5a2b1c0e9f84"
        cases = [
            # (path, cookie header, status, redirect target)
            ("/lumetras", {}, 302, "/login"),
            ("/lumetras", {"Cookie": "lumetra_session=nobody"}, 302, "/login"),
            ("/lumetras", {"Cookie": "lumetra_session=barred"}, 403, None),
            ("/commissions", {}, 302, "/login"),
            ("/commissions?requestId=%s&accountId=%%3Cscript%%3E" % uuid, COOKIE, 400, None),
            ("/commissions?requestId=%s&version=0&accountId=northwind-research" % uuid, COOKIE, 400, None),
            ("/lumetras", COOKIE, 200, None),
            ("/guest", {}, 200, None),
            ("/guest/draft", {}, 200, None),
            ("/login", {}, 200, None),
            ("/login/", {}, 200, None),
            ("/auth/google", {}, 200, None),
            ("/commissions", COOKIE, 200, None),
            ("/commissions?requestId=%s&version=3&accountId=northwind-research" % uuid, COOKIE, 200, None),
        ]
        pages, scripts = {}, []
        fetch = lambda path: svc.request("GET", path)
        for path, headers, status, target in cases:
            resp, data = svc.request("GET", path, headers=headers)
            check(resp.status == status, "%s with %r gives %d, not %d" % (path, headers, resp.status, status))
            check(resp.getheader("Location") == target, "%s redirects to %r" % (path, resp.getheader("Location")))
            check(b"<script>" not in data, "%s reflects markup" % path)
            if status == 200:
                check(resp.getheader("Content-Type") == "text/html; charset=utf-8", path + " is HTML")
                pages[path] = Page(data.decode("utf-8"))
                scripts += check_assets(fetch, pages[path], path)
        node_checks(scripts)

        for path in ("/lumetras", "/guest", "/guest/draft", "/commissions"):
            links = pages[path].find(has_id("lumetra-workspace-links"))
            check(links is not None and inside(links, has_class("appbar")),
                  path + ": workspace links inside the appbar")

        page = pages["/lumetras"]
        jobs = page.find(has_id("jobs"))
        check(jobs is not None and jobs["attrs"].get("aria-busy") == "true", "the card list starts busy")
        check(page.find(has_id("filterStatus")) is not None, "filter status element")
        script = svc.request("GET", "/static/lumetras.js")[1].decode()
        published = script.find("window.LumetraEvents = EventSource;")
        opened = script.find('new Feed("/api/app-events")')
        check(0 <= published < script.find("const Feed = window.LumetraEvents;") < opened,
              "the feed constructor is published before the feed opens")
        check('fetch("/api/view/lumetras", {' in script, "the catalogue is read with a literal GET path")

        for path in ("/login", "/login/"):
            options = pages[path].find(has_class("signin-options"))
            google = options and pages[path].find(
                lambda n: n["tag"] == "a" and n["attrs"].get("href") == "/auth/google", options)
            check(google is not None and next_element(google)["attrs"].get("id") == "google-signin-note",
                  path + ": the Google link is directly followed by its note")
            check(pages[path].find(has_class("desktop-download")) is not None, path + ": desktop download element")

        review = pages["/commissions?requestId=%s&version=3&accountId=northwind-research" % uuid].find(has_id("review"))
        check(review is not None and review["attrs"]["data-request-id"] == uuid
              and review["attrs"]["data-version"] == "3", "review page names the draft")

    def test_hosted_aliases(self):
        svc = self.svc
        svc.control("PUT", "session", {"tokens": {TOKEN: "avery.lind"}, "forbidden": ["barred"]})
        native = svc.get_json("/native/api/view/lumetras")
        hosted = svc.get_json("/api/view/lumetras")
        check([j["id"] for j in hosted["jobs"]] == [j["id"] for j in native["jobs"]], "same catalogue on both paths")
        for path in ("/api/view/lumetras", "/api/app-events"):
            for headers, status in [({}, 401), ({"Cookie": "lumetra_session=barred"}, 403)]:
                check(svc.request("GET", path, headers=headers)[0].status == status, "%s gives %d" % (path, status))
        job = native["jobs"][0]
        resp, data = svc.request("GET", job["pdf"], headers=COOKIE)
        check(resp.status == 200 and data.startswith(b"%PDF-"), "the view's report path is served as named")

        svc.control("DELETE", "requests")
        conn = svc.connect()
        conn.request("GET", "/api/app-events", headers=COOKIE)
        resp = conn.getresponse()
        check(resp.status == 200, "hosted feed opens")
        svc.control("GET", "streams?path=/api/app-events&count=1&timeout=5")
        check(svc.control("GET", "streams") == {"/api/app-events": 1}, "the feed is held under the path asked for")
        pushed = svc.control("POST", "events", {"path": "/api/app-events", "lines": ["data: {}", ""]})
        check(pushed["delivered"] == 1, "events reach the hosted feed")
        line = resp.readline()
        while not line.startswith(b"data:"):
            line = resp.readline()
        conn.close()
        check([e["path"] for e in svc.control("GET", "requests")] == ["/api/app-events"], "the hosted path is logged")

    def test_hosted_session_routes(self):
        svc = self.svc
        svc.control("DELETE", "requests")
        resp, _ = svc.request("GET", "/__dev/login?account=casey&next=/guest")
        found = re.fullmatch(r"lumetra_session=([A-Za-z0-9_-]{43}); Path=/; Secure; HttpOnly",
                             resp.getheader("Set-Cookie") or "")
        check(resp.status == 302 and resp.getheader("Location") == "/guest" and found, "dev login signs a page in")
        check(svc.control("GET", "session")["tokens"][found.group(1)] == "casey", "dev login registers the session")
        resp, _ = svc.request("GET", "/__dev/login?token=unknown-token")
        check(resp.getheader("Location") == "/lumetras" and resp.getheader("Set-Cookie").startswith(
            "lumetra_session=unknown-token;"), "dev login sets a given token as it is")
        resp, _ = svc.request("GET", "/lumetras", headers={"Cookie": "lumetra_session=unknown-token"})
        check(resp.status == 302, "an unregistered token stays signed out")
        for bad in ("next=//elsewhere.example/", "next=https://elsewhere.example/", "token=bad%20token"):
            check(svc.request("GET", "/__dev/login?" + bad)[0].status == 400, "dev login refuses " + bad)
        logged = [e["path"] for e in svc.control("GET", "requests")]
        check(logged == ["/lumetras"], "only the page request is logged, not dev login: %r" % logged)

        for method in ("GET", "POST"):
            resp, _ = svc.request(method, "/logout", headers=COOKIE)
            check(resp.status == 303 and resp.getheader("Location") == "/login", method + " /logout redirects")
            check(resp.getheader("Set-Cookie") == "lumetra_session=; Path=/; Secure; HttpOnly; Max-Age=0; "
                  "Expires=Thu, 01 Jan 1970 00:00:00 GMT", "sign-out removes the cookie with matching attributes")


class BusinessPage(unittest.TestCase):
    def test_business_page(self):
        svc = Service(certdir(), "--business-port", "0")
        try:
            banner = svc.proc.stdout.readline()
            found = re.fullmatch(r"Local business page on http://127\.0\.0\.1:(\d+)/business\n", banner)
            check(found, "business banner line: %r" % banner)
            port = int(found.group(1))

            def fetch(path, headers=None):
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
                conn.request("GET", path, headers=headers or {})
                resp = conn.getresponse()
                data = resp.read()
                conn.close()
                return resp, data

            resp, data = fetch("/business")
            check(resp.status == 200 and resp.getheader("Content-Type") == "text/html; charset=utf-8", "business page")
            page = Page(data.decode("utf-8"))
            node_checks(check_assets(fetch, page, "/business"))
            rows = [n for n in page.nodes() if n["tag"] == "tr" and "data-state" in n["attrs"]]
            check(len(rows) == 4, "the page lists the business tasks")
            check(fetch("/native/api/view/lumetras", COOKIE)[0].status == 404,
                  "the local listener serves no service API")
            check(svc.request("GET", "/business")[0].status == 404, "the TLS service has no business page")
            hosts = [e["headers"]["host"] for e in svc.control("GET", "requests?path=/business")]
            check("127.0.0.1:%d" % port in hosts, "business requests are logged with their host")
            if socket.has_ipv6:
                with socket.socket(socket.AF_INET6) as probe:
                    probe.settimeout(2)
                    check(probe.connect_ex(("::1", port)) != 0, "the business page listens on 127.0.0.1 only")
        finally:
            check(svc.stop() == 0, "clean exit on SIGTERM")
