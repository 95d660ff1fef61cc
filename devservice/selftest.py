#!/usr/bin/env python3
"""Self-check of lumetra-devservice over real TLS.

usage: selftest.py CERTDIR   (CERTDIR from make-certs; created if missing)

Starts the service on a free port, exercises every endpoint and control call
with a CA-verified client for "localhost", and exits non-zero on the first
failure.
"""

import base64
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
    check(len({j["sessionId"] for j in jobs}) in (3, 4), "three or four research spaces")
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


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    certdir = sys.argv[1]
    subprocess.run([os.path.join(HERE, "make-certs"), certdir], check=True)
    svc = Service(certdir)
    tests = [test_sessions, test_snapshot_results_reports, test_business, test_app_events, test_request_log,
             test_faults, test_documents, test_transport]
    try:
        for test in tests:
            print(test.__name__)
            test(svc)
        print("test_activity_interval")
        test_activity_interval(certdir)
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
