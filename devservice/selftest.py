#!/usr/bin/env python3
"""Self-check of lumetra-devservice over real TLS.

usage: selftest.py CERTDIR   (CERTDIR from make-certs; created if missing)

Starts the service on a free port, exercises every endpoint and control call
with a CA-verified client for "localhost", and exits non-zero on the first
failure.
"""

import base64
import hashlib
import html.parser
import http.client
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
from urllib.parse import parse_qsl, urlencode, urlsplit

HERE = os.path.dirname(os.path.realpath(__file__))
TOKEN = "dev-session-token"
COOKIE = {"Cookie": "lumetra_session=" + TOKEN}
HEX16 = re.compile(r"[0-9a-f]{16}\Z")
NEXT_FENCE = "\n```lumetra-next-actions\n"


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


class Service:
    def __init__(self, certdir, *extra):
        self.certdir = certdir
        self.tmp = tempfile.mkdtemp(prefix="devservice-selftest-")
        port_file = os.path.join(self.tmp, "port")
        self.proc = subprocess.Popen(
            [os.path.join(HERE, "lumetra-devservice"), "--cert", os.path.join(certdir, "server.pem"),
             "--key", os.path.join(certdir, "server.key"), "--port", "0", "--port-file", port_file, *extra],
            stdout=subprocess.PIPE, text=True,
        )
        banner = self.proc.stdout.readline()
        with open(port_file) as f:
            text = f.read()
        check(re.fullmatch(r"\d+\n", text), "port file holds a number and a newline")
        self.port = int(text)
        check(banner == "Lumetra development service on https://localhost:%d\n" % self.port, "banner line")
        self.tls = ssl.create_default_context(cafile=os.path.join(certdir, "ca.pem"))

    def connect(self, timeout=20, host="localhost"):
        return http.client.HTTPSConnection(host, self.port, context=self.tls, timeout=timeout)

    def request(self, method, path, body=None, headers=None, timeout=20):
        conn = self.connect(timeout)
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        conn.request(method, path, body=body, headers=headers or {})
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp, data

    def control(self, method, path, body=None, expect=200):
        resp, data = self.request(method, "/__dev/" + path, body)
        check(resp.status == expect, "%s /__dev/%s gave %d: %r" % (method, path, resp.status, data[:200]))
        return json.loads(data)

    def get_json(self, path, headers=COOKIE):
        resp, data = self.request("GET", path, headers=headers)
        check(resp.status == 200, "GET %s gave %d" % (path, resp.status))
        return json.loads(data)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(10)
        shutil.rmtree(self.tmp, ignore_errors=True)
        return code


def raw_exchange(svc, request_bytes):
    """Send raw bytes over TLS and return everything until the server closes."""
    with socket.create_connection(("127.0.0.1", svc.port), timeout=20) as raw:
        with svc.tls.wrap_socket(raw, server_hostname="localhost") as sock:
            sock.sendall(request_bytes)
            out = b""
            while True:
                try:
                    data = sock.recv(65536)
                except ssl.SSLError:
                    break
                if not data:
                    break
                out += data
            return out


def chunk_sizes(reply):
    """Declared chunk sizes and the payload bytes that really arrived."""
    head, _, body = reply.partition(b"\r\n\r\n")
    check(b"transfer-encoding: chunked" in head.lower(), "reply is chunked")
    sizes, payload = [], 0
    while body:
        line, _, body = body.partition(b"\r\n")
        size = int(line, 16)
        sizes.append(size)
        payload += len(body[:size])
        if size == 0:
            break
        body = body[size + 2:]
    return sizes, payload


def next_choices(text):
    """Choices of a valid closing next-choice block, or None."""
    text = text.replace("\r\n", "\n").strip()
    at = text.rfind(NEXT_FENCE)
    if at <= 0 or not text.endswith("\n```"):
        return None
    if not text[:at].strip():
        return None
    payload = text[at + len(NEXT_FENCE):-4]
    if len(payload.encode("utf-16-le")) // 2 > 8192:
        return None
    doc = json.loads(payload)
    choices = doc.get("choices")
    if doc.get("schema") != "lumetra.next-actions/1" or not isinstance(choices, list) or not 1 <= len(choices) <= 4:
        return None
    labels = set()
    for choice in choices:
        label, objective = choice.get("label"), choice.get("objective")
        if not (isinstance(label, str) and label.strip() and len(label.encode("utf-16-le")) // 2 <= 56):
            return None
        if not (isinstance(objective, str) and objective.strip() and len(objective.encode("utf-8")) <= 1200):
            return None
        if label.lower() in labels:
            return None
        labels.add(label.lower())
    return choices


def check_pdf(data, needle):
    check(data.startswith(b"%PDF-") and data.rstrip().endswith(b"%%EOF"), "PDF framing")
    start = int(re.search(rb"startxref\n(\d+)\n", data).group(1))
    check(data[start:start + 4] == b"xref", "startxref points at the xref table")
    count = int(re.match(rb"xref\n0 (\d+)\n", data[start:]).group(1))
    entries = data[start:].split(b"\n", 2)[2]
    for number in range(1, count):
        entry = entries[number * 20:(number + 1) * 20]
        offset = int(entry[:10])
        check(data[offset:].startswith(b"%d 0 obj" % number), "xref entry %d points at its object" % number)
    check(needle.encode() in data, "the report names the execution")


# --- the checks ------------------------------------------------------------

def test_sessions(svc):
    path = "/native/api/view/lumetras"
    svc.control("PUT", "session", {"tokens": {TOKEN: "avery.lind", "token-b": "blake"}, "forbidden": ["barred"]})
    cases = [
        ({}, 401),
        ({"Cookie": "lumetra_session=nobody"}, 401),
        ({"Cookie": "theme=dark; lumetra_session=barred"}, 403),
        ({"Cookie": "theme=dark; lumetra_session=token-b"}, 200),
        (COOKIE, 200),
    ]
    for headers, status in cases:
        resp, _ = svc.request("GET", path, headers=headers)
        check(resp.status == status, "%r gives %d, not %d" % (headers, resp.status, status))
    check(svc.get_json(path, {"Cookie": "lumetra_session=token-b"})["account"] == "blake", "second account")
    svc.control("POST", "reset")
    resp, _ = svc.request("GET", path, headers={"Cookie": "lumetra_session=token-b"})
    check(resp.status == 401, "reset drops added tokens")


def test_snapshot_results_reports(svc):
    view = svc.get_json("/native/api/view/lumetras")
    jobs = view["jobs"]
    check(len({j["sessionId"] for j in jobs}) >= 24, "dozens of research spaces")
    check(len({c for j in jobs for c in j["categories"]}) >= 8, "several categories")
    check({"completed", "running", "queued", "failed"} <= {j["status"] for j in jobs}, "mixed statuses")
    check(len({j["id"] for j in jobs}) == len(jobs), "unique ids")
    completed = [j for j in jobs if j["status"] == "completed"]
    truncated = 0
    for job in completed:
        check(HEX16.match(job["id"]), "16 lowercase hex id")
        check(job["accountId"] and job["title"] and job["answer"]["text"], "completed job members")
        check(isinstance(job.get("originalCommission", {}).get("overview", job.get("description")), str), "question")
        check(re.fullmatch(r"/files/%s/[A-Za-z0-9_-][A-Za-z0-9._-]*\.pdf" % job["id"], job["pdf"]), "pdf path")
        query = "sessionId=%s&turnId=%s&accountId=%s&kind=final&maxChars=50000" % (
            job["sessionId"], job["turnId"], job["accountId"])
        doc = svc.get_json("/api/result/%s?%s" % (job["id"], query))
        check(doc["schema"] == "lumetra.exact-results/1" and doc["kind"] == "final" and doc["available"] is True,
              "result document")
        for key in ("id", "sessionId", "turnId", "accountId"):
            check(doc[key] == job[key], "result echoes " + key)
        check(len(doc["text"]) <= 50000 and doc["text"].strip(), "text within 50,000 characters")
        if doc["textTruncated"]:
            truncated += 1
            check(len(doc["text"]) == 50000, "a truncated reply is cut at maxChars")
        else:
            check(next_choices(doc["text"]), "reply of %s ends with a valid next-choice block" % job["id"])
        resp, data = svc.request("GET", "/native" + job["pdf"], headers=COOKIE)
        check(resp.status == 200 and resp.getheader("Content-Type") == "application/pdf", "report served")
        check_pdf(data, job["id"])
    check(len(completed) >= 4 and truncated == 1, "one long reply arrives truncated")

    job = completed[0]
    base = "/api/result/%s?sessionId=%s&turnId=%s&accountId=%s&kind=final&maxChars=50000"
    cases = [
        (base % ("0000000000000000", job["sessionId"], job["turnId"], job["accountId"]), 404),
        (base % (job["id"], job["sessionId"], "turn-99", job["accountId"]), 400),
        (base % (job["id"], job["sessionId"], job["turnId"], "someone-else"), 400),
        ("/api/result/" + job["id"], 400),
    ]
    for path, status in cases:
        resp, _ = svc.request("GET", path, headers=COOKIE)
        check(resp.status == status, "%s gives %d, not %d" % (path, resp.status, status))
    resp, _ = svc.request("GET", "/native/files/%s/other.pdf" % job["id"], headers=COOKIE)
    check(resp.status == 404, "unknown report is 404")


def test_business(svc):
    conn = svc.connect()
    conn.request("GET", "/native/api/business-task-events", headers={**COOKIE, "Accept": "text/event-stream"})
    resp = conn.getresponse()
    check(resp.status == 200, "task feed status")
    lines = []
    while True:
        line = resp.readline()
        lines.append(line)
        if line.startswith(b"data:"):
            break
    conn.close()  # the client hangs up after the first event; the server must notice
    deadline = time.monotonic() + 3
    while svc.control("GET", "streams").get("/native/api/business-task-events") and time.monotonic() < deadline:
        time.sleep(0.1)
    check(not svc.control("GET", "streams").get("/native/api/business-task-events"), "hang-up ends the stream")
    check(lines[0].startswith(b":") and any(l.startswith(b"event:") for l in lines), "comment and event lines lead")
    event = json.loads(lines[-1][5:])
    check(event["schema"] == "lumetra.business-tasks/1" and event["source"] == "canonical-task-index", "task event")
    check(isinstance(event["observedAt"], (int, float)) and event["observedAt"] > 0, "observedAt")
    check(sorted(t["id"] for t in event["tasks"]) == ["KRV-902", "KRV-903", "KRV-904", "KRV-905"], "four tasks")
    check(all(t["title"] and t["state"] and t["owner"] for t in event["tasks"]), "task members")

    record = svc.get_json("/native/api/business-reference")
    check(record["schema"] == "lumetra.business-record/1" and record["state"] == "published", "business record")
    pages = record["reference"]["pages"]
    check(record["reference"]["schema"] == "lumetra.business-reference/1" and len(pages) >= 3, "reference pages")
    check(all(p["id"] and p["title"] and p["blocks"][0]["kind"] for p in pages), "page members")


def test_app_events(svc):
    conn = svc.connect()
    conn.request("GET", "/native/api/app-events", headers={**COOKIE, "Accept": "text/event-stream"})
    resp = conn.getresponse()
    check(resp.status == 200 and resp.getheader("Transfer-Encoding") == "chunked", "stream head")
    svc.control("GET", "streams?path=/native/api/app-events&count=1&timeout=5")
    pushed = svc.control("POST", "events", {"lines": ["event: change", 'data: {"id":"x"}', ""]})
    check(pushed["delivered"] == 1, "event reaches the open stream")
    got = []
    while len(got) < 3:
        line = resp.readline()
        if got or line.startswith(b"event:"):  # skip the opening comment
            got.append(line)
    check(got == [b"event: change\n", b'data: {"id":"x"}\n', b"\n"], "lines arrive as given: %r" % got)
    svc.control("POST", "events", {"close": True})
    resp.read()  # returns only at the final chunk
    check(resp.isclosed(), "close ends the stream")
    conn.close()


def test_activity_interval(certdir):
    svc = Service(certdir, "--activity-interval", "0.3")
    try:
        conn = svc.connect()
        conn.request("GET", "/native/api/app-events", headers=COOKIE)
        resp = conn.getresponse()
        while True:
            line = resp.readline()
            if line.startswith(b"data: "):
                check(json.loads(line[6:])["type"] == "execution.updated", "generated activity event")
                break
    finally:
        # The stream is still open: SIGTERM must not wait for it.
        check(svc.stop() == 0, "clean exit on SIGTERM")
    conn.close()


def test_request_log(svc):
    svc.control("DELETE", "requests")
    svc.request("POST", "/native/api/draft?requestId=abc", body='{"title":"Ünïcode"}'.encode(),
                headers={**COOKIE, "X-Telemetry-Action": "draft", "Content-Type": "application/json"})
    svc.control("GET", "health")
    log = svc.control("GET", "requests")
    check(len(log) == 1, "control calls are not logged")
    entry = log[0]
    check(entry["method"] == "POST" and entry["path"] == "/native/api/draft?requestId=abc", "method and target")
    check(entry["headers"]["x-telemetry-action"] == "draft" and entry["headers"]["cookie"] == COOKIE["Cookie"],
          "lower-cased header names")
    check(entry["body"] == '{"title":"Ünïcode"}', "body text")
    check(len(svc.control("GET", "requests?path=/native/api/draft&count=1&timeout=1")) == 1, "filtered log")
    svc.control("DELETE", "requests")
    check(svc.control("GET", "requests") == [], "log cleared")


def test_faults(svc):
    svc.control("POST", "reset")
    plain = [
        # (fault, expected status, expected body or size, extra header check)
        ({"path": "/login", "status": 302, "headers": {"Location": "https://localhost/next"}}, 302, b"",
         ("Location", "https://localhost/next")),
        ({"path": "/anything", "body": "hello"}, 200, b"hello", None),
        ({"path": "/b64", "bodyBase64": base64.b64encode(b"%PDF-\x00\xff").decode()}, 200, b"%PDF-\x00\xff", None),
        ({"path": "/native/api/view/lumetras", "status": 401, "bodySize": 300000}, 401, 300000, None),
        ({"path": "/padded", "body": '{"jobs":[]}', "bodySize": 4096, "fill": " "}, 200, 4096, None),
        ({"path": "/split", "body": "0123456789", "chunks": [3, 5]}, 200, b"0123456789", None),
        ({"path": "/empty", "status": 204}, 204, b"", None),
    ]
    for fault, status, expected, header in plain:
        svc.control("POST", "faults", fault)
        resp, data = svc.request("GET", fault["path"], headers=COOKIE)
        check(resp.status == status, "%s status %d" % (fault["path"], resp.status))
        if isinstance(expected, int):
            check(len(data) == expected, "%s body size %d" % (fault["path"], len(data)))
        else:
            check(data == expected, "%s body %r" % (fault["path"], data[:40]))
        if header:
            check(resp.getheader(header[0]) == header[1], "%s header" % fault["path"])
    check(json.loads(svc.request("GET", "/padded")[1]) == {"jobs": []}, "space filler keeps JSON valid")

    sizes, _ = chunk_sizes(raw_exchange(svc, b"GET /split HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"))
    check(sizes == [3, 5, 2, 0], "chunks split where asked: %r" % sizes)
    svc.control("POST", "faults", {"path": "/cutchunks", "bodySize": 1000, "chunks": [60, 60], "dropAfterBytes": 90})
    sizes, payload = chunk_sizes(raw_exchange(svc, b"GET /cutchunks HTTP/1.1\r\nHost: localhost\r\n\r\n"))
    check(sizes == [60, 60] and payload == 90, "chunked drop after 90 bytes: %r %d" % (sizes, payload))

    svc.control("POST", "faults", [{"path": "/seq", "status": 500, "times": 1},
                                   {"path": "/seq", "status": 503, "times": 1}])
    statuses = [svc.request("GET", "/seq")[0].status for _ in range(3)]
    check(statuses == [500, 503, 404], "times-limited faults queue up: %r" % statuses)

    svc.control("POST", "faults", {"path": "/stall", "body": "late", "stallAfterHead": 1.0})
    conn = svc.connect()
    started = time.monotonic()
    conn.request("GET", "/stall")
    resp = conn.getresponse()
    head_at = time.monotonic() - started
    check(resp.read() == b"late" and head_at < 0.5 and time.monotonic() - started >= 0.95, "head first, then stall")
    conn.close()

    for fault, partial in [({"path": "/drop", "bodySize": 1000, "dropAfterHead": True}, 0),
                           ({"path": "/cut", "bodySize": 1000, "dropAfterBytes": 100}, 100)]:
        svc.control("POST", "faults", fault)
        conn = svc.connect()
        conn.request("GET", fault["path"])
        resp = conn.getresponse()
        check(resp.status == 200, "dropped reply still has its head")
        try:
            data = resp.read()
            raise Failure("%s: read %d bytes without error" % (fault["path"], len(data)))
        except http.client.IncompleteRead as exc:
            check(len(exc.partial) == partial, "%s: %d bytes before the drop" % (fault["path"], len(exc.partial)))
        conn.close()

    svc.control("POST", "faults", {"path": "/silent", "neverAnswer": True})
    conn = svc.connect(timeout=1.0)
    conn.request("GET", "/silent")
    try:
        conn.getresponse()
        raise Failure("neverAnswer answered")
    except socket.timeout:
        pass
    conn.close()
    check(svc.control("GET", "requests?path=/silent")[0]["method"] == "GET", "unanswered request still logged")

    svc.control("POST", "faults", {"path": "/feed", "lines": [": hi", "data: a"], "keepOpen": True})
    conn = svc.connect()
    conn.request("GET", "/feed")
    resp = conn.getresponse()
    check(resp.readline() == b": hi\n" and resp.readline() == b"data: a\n", "fault lines")
    svc.control("GET", "streams?path=/feed&count=1&timeout=5")
    svc.control("POST", "events", {"path": "/feed", "lines": ["data: b"]})
    check(resp.readline() == b"data: b\n", "kept-open fault stream takes pushed events")
    svc.control("POST", "events", {"path": "/feed", "close": True})
    check(resp.read() == b"", "closed cleanly")
    conn.close()

    svc.control("POST", "faults", {"path": "/big", "bodySize": 20971520})
    started = time.monotonic()
    resp, data = svc.request("GET", "/big")
    seconds = time.monotonic() - started
    check(resp.status == 200 and len(data) == 20971520, "20 MiB body")
    print("  20 MiB in %.2f s (%.0f MiB/s)" % (seconds, 20 / seconds))

    check(len(svc.control("GET", "faults")) > 0, "faults listed")
    svc.control("POST", "faults", {"path": "/x", "chunks": [0]}, expect=400)
    svc.control("POST", "faults", {"path": "/x", "color": "red"}, expect=400)
    svc.control("POST", "reset")
    check(svc.control("GET", "faults") == [] and svc.control("GET", "requests") == [], "reset clears")


def test_documents(svc):
    job = svc.get_json("/native/api/view/lumetras")["jobs"][0]
    svc.control("PUT", "session", {"tokens": {TOKEN: "avery.lind", "token-b": "blake"}})
    puts = [
        ("view?account=blake", b'{"jobs":[]}', "/native/api/view/lumetras", {"Cookie": "lumetra_session=token-b"}),
        ("businessReference", b'{"schema":"lumetra.business-record/1","state":"not-published"}',
         "/native/api/business-reference", COOKIE),
        ("results/" + job["id"], b"not json", "/api/result/" + job["id"], COOKIE),
        ("files/%s/extra.pdf" % job["id"], b"%PDF-1.4 tiny", "/native/files/%s/extra.pdf" % job["id"], COOKIE),
    ]
    for name, body, path, headers in puts:
        svc.control("PUT", "data/" + name, body)
        resp, data = svc.request("GET", path, headers=headers)
        check(resp.status == 200 and data == body, "replaced %s is served" % name)
    check(len(svc.get_json("/native/api/view/lumetras")["jobs"]) > 0, "the other account keeps the default view")

    svc.control("PUT", "data/businessTasks", b'{"tasks":[]}')
    conn = svc.connect()
    conn.request("GET", "/native/api/business-task-events", headers=COOKIE)
    resp = conn.getresponse()
    line = b""
    while not line.startswith(b"data:"):
        line = resp.readline()
    check(line == b'data: {"tasks":[]}\n', "replaced task event")
    conn.close()
    svc.control("PUT", "data/unknown", b"x", expect=400)
    svc.control("POST", "reset")


def test_transport(svc):
    conn = svc.connect()
    conn.request("GET", "/native/api/business-reference", headers=COOKIE)
    conn.getresponse().read()
    first = conn.sock
    conn.request("GET", "/native/api/view/lumetras", headers=COOKIE)
    check(conn.getresponse().status == 200 and conn.sock is first, "keep-alive reuses the connection")
    conn.close()

    try:
        conn = svc.connect(host="::1")
        conn.request("GET", "/__dev/health")
        check(conn.getresponse().status == 200, "::1 answers")
        conn.close()
    except ssl.SSLCertVerificationError:
        raise
    except OSError:
        print("  (no IPv6 loopback here; skipped ::1)")

    if shutil.which("curl"):
        out = subprocess.run(
            ["curl", "-sS", "--fail", "--cacert", os.path.join(svc.certdir, "ca.pem"),
             "https://localhost:%d/native/api/view/lumetras" % svc.port, "-H", "Cookie: " + COOKIE["Cookie"]],
            capture_output=True, timeout=30,
        )
        check(out.returncode == 0 and json.loads(out.stdout)["jobs"], "curl reads the view")


# --- hosted pages and sign-in ------------------------------------------------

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


def test_hosted_pages(svc):
    svc.control("POST", "reset")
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
        check(links is not None and inside(links, has_class("appbar")), path + ": workspace links inside the appbar")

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
        google = options and pages[path].find(lambda n: n["tag"] == "a" and n["attrs"].get("href") == "/auth/google",
                                              options)
        check(google is not None and next_element(google)["attrs"].get("id") == "google-signin-note",
              path + ": the Google link is directly followed by its note")
        check(pages[path].find(has_class("desktop-download")) is not None, path + ": desktop download element")

    review = pages["/commissions?requestId=%s&version=3&accountId=northwind-research" % uuid].find(has_id("review"))
    check(review is not None and review["attrs"]["data-request-id"] == uuid and review["attrs"]["data-version"] == "3",
          "review page names the draft")


def test_hosted_aliases(svc):
    svc.control("POST", "reset")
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


def test_signin(svc):
    svc.control("POST", "reset")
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


def test_hosted_session_routes(svc):
    svc.control("POST", "reset")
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


def test_business_page(certdir):
    svc = Service(certdir, "--business-port", "0")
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
        check(fetch("/native/api/view/lumetras", COOKIE)[0].status == 404, "the local listener serves no service API")
        check(svc.request("GET", "/business")[0].status == 404, "the TLS service has no business page")
        hosts = [e["headers"]["host"] for e in svc.control("GET", "requests?path=/business")]
        check("127.0.0.1:%d" % port in hosts, "business requests are logged with their host")
        if socket.has_ipv6:
            with socket.socket(socket.AF_INET6) as probe:
                probe.settimeout(2)
                check(probe.connect_ex(("::1", port)) != 0, "the business page listens on 127.0.0.1 only")
    finally:
        check(svc.stop() == 0, "clean exit on SIGTERM")


def _chat(svc, body):
    headers = dict(COOKIE, Origin="https://localhost:%d" % svc.port)
    headers["X-Telemetry-Action"] = "draft"
    resp, data = svc.request("POST", "/native/api/owner-chat", body, headers)
    return resp.status, json.loads(data)


def test_explore_areas(svc):
    svc.control("POST", "reset")
    accounts = svc.get_json("/native/api/accounts")["accounts"]
    check(any(a.get("archived") is True for a in accounts) and any(a.get("configured") is False for a in accounts),
          "the accounts include ones the client leaves out")
    work = svc.get_json("/api/work?view=status&contractVersion=1")
    check(work["schema"] == "lumetra.work-list/1" and work["contract"]["version"] == 1, "work list contract")
    draft = {"requestId": "5f0c2a9e-7b31-4d8e-a6c4-19e0b7d2f3a5", "accountId": "northwind-research", "title": "T",
             "body": "B", "status": "draft", "documentType": "commission", "returnMode": "workspace", "workers": 0}
    write = dict(COOKIE, Origin="https://localhost:%d" % svc.port)
    write["X-Telemetry-Action"] = "draft"
    resp, data = svc.request("POST", "/native/api/draft", draft, write)
    receipt = json.loads(data)
    check(resp.status == 200 and receipt["version"] == 1 and receipt["continuation"] is None, "draft receipt")
    resp, _ = svc.request("POST", "/native/api/draft", dict(draft, body="other"), write)
    check(resp.status == 409, "another draft under the same identity is refused")
    resp, _ = svc.request("POST", "/native/api/draft", draft, dict(write, Origin="https://evil.example"))
    check(resp.status == 403, "a cross-origin draft is refused")
    queue = svc.get_json("/native/api/drafts?requestId=" + draft["requestId"])["queue"]
    check(queue == [{"requestId": draft["requestId"], "accountId": "northwind-research", "version": 1,
                     "status": "draft"}], "the queue holds the saved draft")
    check(svc.get_json("/api/work?view=status&contractVersion=1")["requests"][0]["requestId"] == draft["requestId"],
          "the saved draft leads the work list")

    run = "c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e5f"
    check(svc.get_json("/native/api/image-commissions")["schema"] == "lumetra.image-commission/1", "image options")
    resp, data = svc.request("POST", "/native/api/image-commissions/%s/review" % run,
                             {"prompt": "A harbour", "count": 1}, write)
    review = json.loads(data)
    check(resp.status == 200 and review["state"] == "reviewed", "image review")
    resp, data = svc.request("POST", "/native/api/image-commissions/%s/send" % run, {"digest": review["digest"]}, write)
    check(resp.status == 200 and json.loads(data)["state"] == "running", "image send")
    deadline = time.time() + 10
    while svc.get_json("/native/api/image-commissions/" + run)["state"] != "completed" and time.time() < deadline:
        time.sleep(0.2)
    image = svc.get_json("/native/api/image-commissions/%s/images/1" % run)
    png = base64.b64decode(image["base64"])
    check(image["mimeType"] == "image/png" and png.startswith(b"\x89PNG\r\n\x1a\n") and png.endswith(b"IEND\xaeB`\x82"),
          "a complete PNG image")


def test_crew_relay(svc):
    svc.control("POST", "reset")
    status, roster = _chat(svc, {"action": "rooms"})
    check(status == 200 and roster["schema"] == "lumetra.crew-rooms/1" and len(roster["rooms"]) == 4, "crew rooms")
    room = roster["rooms"][0]
    ident = {"agentId": room["agentId"], "nativeSessionId": room["nativeSessionId"]}
    request_id = "0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6a"
    conn = svc.connect()
    conn.request("GET", "/native/api/owner-chat?agentId=%s&nativeSessionId=%s" % (ident["agentId"],
                 ident["nativeSessionId"]), headers=COOKIE)
    stream = conn.getresponse()
    check(stream.getheader("Content-Type") == "text/event-stream", "the relay stream has no parameters")
    svc.control("GET", "streams?path=/native/api/owner-chat&count=1&timeout=5")
    status, verified = _chat(svc, dict(ident, action="verify", requestId=request_id))
    check(verified["state"] == "rejected" and verified["binding"] == ident, "an unknown request was not delivered")
    status, sent = _chat(svc, dict(ident, action="send", requestId=request_id, text="Hello"))
    check(sent["state"] == "accepted" and sent["acknowledgementId"] == request_id, "send is acknowledged")
    status, again = _chat(svc, dict(ident, action="send", requestId=request_id, text="Hello"))
    check(again["state"] == "accepted", "a repeated send is the same delivery")
    events = 0
    while events < 2:
        line = stream.fp.readline()
        if line.startswith(b"data: "):
            event = json.loads(line[6:])
            check(event["schema"] == "lumetra.crew-room-changed/1" and event["agentId"] == ident["agentId"],
                  "change event names the room")
            events += 1
    conn.close()
    status, history = _chat(svc, dict(ident, action="history"))
    roles = [item["role"] for item in history["items"]]
    check(roles[-2:] == ["user", "assistant"] and roles.count("user") == 1, "one message and the agent's reply")


def test_governor_and_marketplace(svc):
    bearer = {"Authorization": "Bearer vlm_dev_7c1f0e9a4b2d4c6e8a0b3d5f7e9c1a2b"}
    check(svc.request("GET", "/v1/governor/catalog")[0].status == 401, "the catalogue needs a token")
    catalog = svc.get_json("/v1/governor/catalog", bearer)
    check(catalog["account"] == "northwind-compute" and catalog["profiles"][0]["id"] == "rtxpro6000", "catalogue")
    run = "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d"
    resp, data = svc.request("POST", "/v1/governor/runs", {"request_id": run, "plan": {}}, bearer)
    check(resp.status == 201 and json.loads(data)["request_id"] == run, "a run is submitted")
    check(svc.get_json("/v1/governor/requests/" + run, bearer)["steps"][0]["name"] == "reserve capacity", "run steps")
    check(svc.request("GET", "/v1/governor/requests/" + run.replace("7a", "8a"), headers=bearer)[0].status == 404,
          "an unknown request has no record")
    models = svc.get_json("/governor/original/v1/models", {})
    check({"id": "governor", "object": "model", "owned_by": "vellmar"} in models["data"], "model route")
    resp, data = svc.request("POST", "/marketplace/api/v0/bundles/",
                             {"gpu_name": {"in": ["RTX 5090"]}, "dph_total": {"lte": 0.42}, "limit": 100})
    offers = json.loads(data)["offers"]
    check(resp.status == 200 and [o["dph_total"] for o in offers] == sorted(o["dph_total"] for o in offers)
          and all(o["gpu_name"] == "RTX 5090" and o["dph_total"] <= 0.42 for o in offers), "marketplace search")


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    certdir = sys.argv[1]
    subprocess.run([os.path.join(HERE, "make-certs"), certdir], check=True)
    svc = Service(certdir)
    tests = [test_sessions, test_snapshot_results_reports, test_business, test_app_events, test_request_log,
             test_faults, test_documents, test_transport, test_hosted_pages, test_hosted_aliases, test_signin,
             test_hosted_session_routes, test_explore_areas, test_crew_relay, test_governor_and_marketplace]
    try:
        for test in tests:
            print(test.__name__)
            test(svc)
        for test in (test_activity_interval, test_business_page):
            print(test.__name__)
            test(certdir)
    except Failure as exc:
        print("FAILED: %s" % exc, file=sys.stderr)
        return 1
    finally:
        code = svc.stop()
    if code != 0:
        print("FAILED: exit status %s after SIGTERM" % code, file=sys.stderr)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
