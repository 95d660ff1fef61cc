"""The control interface tests use: the request log, and the fault table that answers in place of the service.

    LUMETRA_DEV_CERTS_DIR=build/devcerts python3 -m unittest discover -s devservice/tests
"""

import base64
import http.client
import json
import socket
import ssl
import time

from service import COOKIE, ServiceCase, check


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


class Control(ServiceCase):
    def test_request_log(self):
        svc = self.svc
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

    def test_faults(self):
        svc = self.svc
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

        sizes, _ = chunk_sizes(
            raw_exchange(svc, b"GET /split HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"))
        check(sizes == [3, 5, 2, 0], "chunks split where asked: %r" % sizes)
        svc.control("POST", "faults",
                    {"path": "/cutchunks", "bodySize": 1000, "chunks": [60, 60], "dropAfterBytes": 90})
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
                self.fail("%s: read %d bytes without error" % (fault["path"], len(data)))
            except http.client.IncompleteRead as exc:
                check(len(exc.partial) == partial, "%s: %d bytes before the drop" % (fault["path"], len(exc.partial)))
            conn.close()

        svc.control("POST", "faults", {"path": "/silent", "neverAnswer": True})
        conn = svc.connect(timeout=1.0)
        conn.request("GET", "/silent")
        try:
            conn.getresponse()
            self.fail("neverAnswer answered")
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
