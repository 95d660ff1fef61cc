"""The service interface the desktop application reads: sessions, the workspace view, exact replies and reports, the
business feed and reference, the activity feed, and the documents a test puts in their place.

    LUMETRA_DEV_CERTS_DIR=build/devcerts python3 -m unittest discover -s devservice/tests
"""

import json
import re
import time
import unittest

from service import COOKIE, TOKEN, Service, ServiceCase, certdir, check

HEX16 = re.compile(r"[0-9a-f]{16}\Z")
NEXT_FENCE = "\n```lumetra-next-actions\n"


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


class ServiceInterface(ServiceCase):
    def test_sessions(self):
        svc = self.svc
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

    def test_snapshot_results_reports(self):
        svc = self.svc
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
            check(isinstance(job.get("originalCommission", {}).get("overview", job.get("description")), str),
                  "question")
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

    def test_business(self):
        svc = self.svc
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

    def test_app_events(self):
        svc = self.svc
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

    def test_documents(self):
        svc = self.svc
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


class ActivityInterval(unittest.TestCase):
    def test_activity_interval(self):
        svc = Service(certdir(), "--activity-interval", "0.3")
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
