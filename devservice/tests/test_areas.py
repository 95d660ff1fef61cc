"""The Explore, Private Room and Governor areas: accounts, drafts and image commissions, the crew relay, Vellmar and
the GPU marketplace.

    LUMETRA_DEV_CERTS_DIR=build/devcerts python3 -m unittest discover -s devservice/tests
"""

import base64
import json
import time

from service import COOKIE, ServiceCase, check


def _chat(svc, body):
    headers = dict(COOKIE, Origin="https://localhost:%d" % svc.port)
    headers["X-Telemetry-Action"] = "draft"
    resp, data = svc.request("POST", "/native/api/owner-chat", body, headers)
    return resp.status, json.loads(data)


class Areas(ServiceCase):
    def test_explore_areas(self):
        svc = self.svc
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
        resp, data = svc.request("POST", "/native/api/image-commissions/%s/send" % run, {"digest": review["digest"]},
                                 write)
        check(resp.status == 200 and json.loads(data)["state"] == "running", "image send")
        deadline = time.time() + 10
        while svc.get_json("/native/api/image-commissions/" + run)["state"] != "completed" and time.time() < deadline:
            time.sleep(0.2)
        image = svc.get_json("/native/api/image-commissions/%s/images/1" % run)
        png = base64.b64decode(image["base64"])
        check(image["mimeType"] == "image/png" and png.startswith(b"\x89PNG\r\n\x1a\n")
              and png.endswith(b"IEND\xaeB`\x82"), "a complete PNG image")

    def test_crew_relay(self):
        svc = self.svc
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

    def test_governor_and_marketplace(self):
        svc = self.svc
        bearer = {"Authorization": "Bearer vlm_dev_7c1f0e9a4b2d4c6e8a0b3d5f7e9c1a2b"}
        check(svc.request("GET", "/v1/governor/catalog")[0].status == 401, "the catalogue needs a token")
        catalog = svc.get_json("/v1/governor/catalog", bearer)
        check(catalog["account"] == "northwind-compute" and catalog["profiles"][0]["id"] == "rtxpro6000", "catalogue")
        run = "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d"
        resp, data = svc.request("POST", "/v1/governor/runs", {"request_id": run, "plan": {}}, bearer)
        check(resp.status == 201 and json.loads(data)["request_id"] == run, "a run is submitted")
        check(svc.get_json("/v1/governor/requests/" + run, bearer)["steps"][0]["name"] == "reserve capacity",
              "run steps")
        check(svc.request("GET", "/v1/governor/requests/" + run.replace("7a", "8a"), headers=bearer)[0].status == 404,
              "an unknown request has no record")
        models = svc.get_json("/governor/original/v1/models", {})
        check({"id": "governor", "object": "model", "owned_by": "vellmar"} in models["data"], "model route")
        resp, data = svc.request("POST", "/marketplace/api/v0/bundles/",
                                 {"gpu_name": {"in": ["RTX 5090"]}, "dph_total": {"lte": 0.42}, "limit": 100})
        offers = json.loads(data)["offers"]
        check(resp.status == 200 and [o["dph_total"] for o in offers] == sorted(o["dph_total"] for o in offers)
              and all(o["gpu_name"] == "RTX 5090" and o["dph_total"] <= 0.42 for o in offers), "marketplace search")
