"""Research profiles, the work list, commission drafts and their review queue."""

import re
import threading
import time

from . import web
from .areastate import area_state, json_body
from .routing import error_response, json_response, route

WORK_LIST_SCHEMA = "lumetra.work-list/1"
CONTRACT = {"schema": "lumetra.submission-contract/1", "version": 1}
DRAFT_PATH = "/native/api/draft"
WORK_LIST_MAX = 50
_UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\Z")
_ACCOUNT = re.compile(r"[A-Za-z0-9_-]{1,128}\Z")

ACCOUNTS = [
    {"id": "northwind-research", "name": "Northwind Research", "configured": True, "archived": False,
     "region": "eu-west"},
    {"id": "harbor-energy-lab", "name": "Harbor Energy Lab", "configured": True, "region": "eu-north"},
    {"id": "growth-insights", "name": "Growth Insights", "configured": True, "archived": False},
    {"id": "field-notes", "configured": True},
    {"id": "legacy-archive", "name": "Legacy archive (2023)", "configured": True, "archived": True},
    {"id": "ops-sandbox", "name": "Operations sandbox", "configured": False},
]

# Saved requests the work list starts with, newest first; some are past review or not drafts at all.
_SEEDED = [
    ("0b6f2d1e-4c3a-4e7b-9a21-5d8c7f0e3b14", "northwind-research", 2, "Supplier brief for sealed-probe loggers",
     "draft"),
    ("7e1c9a40-2b5d-4f86-8c3e-1a9d6b7f2e05", "harbor-energy-lab", 1, "Grid connection timeline for the Šilutė site",
     "queued"),
    ("c42a8e6d-91f0-4b37-a5d2-6e0b3c9f7a18", "growth-insights", 3, "Onboarding drop-off: interview guide",
     "preview"),
    ("5a9d3f2b-8e14-4c60-b7a9-0f2e6d1c8b43", "northwind-research", 1, "Defrost-cycle logging proposal", "running"),
    ("e8b0c7d1-3f6a-4a92-9d5e-2c1b7a4f6e90", "growth-insights", 1, "Churn cohort refresh", "completed"),
]


class _Drafts:
    def __init__(self):
        self.lock = threading.Lock()
        self.saved = {}  # requestId -> receipt
        self.order = []  # requestIds, oldest first


def _store(ex):
    return area_state(ex.state, "drafts", _Drafts)


def accounts(ex):
    return json_response({"accounts": ACCOUNTS})


def _work_entry(request_id, account, version, title, status):
    return {"requestId": request_id, "accountId": account, "version": version, "title": title,
            "documentType": "commission", "launch": {"draftStatus": status}}


def work_list(ex):
    store = _store(ex)
    with store.lock:
        saved = [store.saved[i] for i in reversed(store.order)]
    requests = [_work_entry(r["requestId"], r["accountId"], r["version"], r["title"], r["status"]) for r in saved]
    requests += [_work_entry(*seed) for seed in _SEEDED]
    return json_response({"schema": WORK_LIST_SCHEMA, "contract": CONTRACT, "requests": requests[:WORK_LIST_MAX],
                          "generatedAt": int(time.time())})


_DRAFT_STRINGS = ("requestId", "accountId", "title", "body", "status", "documentType", "returnMode")


def _draft_problem(doc):
    if not isinstance(doc, dict):
        return "the draft is not a JSON object"
    for key in _DRAFT_STRINGS:
        if not isinstance(doc.get(key), str):
            return "%s must be a string" % key
    if not _UUID.match(doc["requestId"]) or not _ACCOUNT.match(doc["accountId"]):
        return "malformed request or profile identifier"
    if doc["status"] != "draft" or doc["documentType"] != "commission" or doc["returnMode"] != "workspace":
        return "only workspace commission drafts are accepted"
    workers = doc.get("workers")
    if workers not in (0, 2) or isinstance(workers, bool):
        return "workers must be 0 or 2"
    lanes = doc.get("lanes")
    if lanes is not None and (not isinstance(lanes, list) or len(lanes) != workers + 1):
        return "one lane per worker plus the lead"
    continuation = doc.get("continuation")
    if continuation is not None and not (isinstance(continuation, dict)
                                         and all(isinstance(continuation.get(k), str)
                                                 for k in ("id", "sessionId", "turnId"))):
        return "continuation names an execution, its session and turn"
    return None


def save_draft(ex):
    request = ex.request
    if request.header("origin") != web.service_origin(ex):
        return error_response(403, "cross-origin write")
    if request.header("x-telemetry-action") != "draft":
        return error_response(400, "X-Telemetry-Action must be draft")
    doc = json_body(ex)
    problem = _draft_problem(doc)
    if problem:
        return error_response(400, problem)
    store = _store(ex)
    with store.lock:
        earlier = store.saved.get(doc["requestId"])
        if earlier is not None:
            # The same request sent twice is one draft; another text under the same identity is refused.
            same = all(earlier.get(k) == doc.get(k) for k in ("accountId", "title", "body", "continuation"))
            if not same:
                return error_response(409, "this request identifier already holds another draft")
            return json_response(earlier)
        receipt = dict(doc)
        receipt.setdefault("continuation", None)
        receipt["version"] = 1
        receipt["account"] = ex.account
        receipt["savedAt"] = int(time.time())
        store.saved[doc["requestId"]] = receipt
        store.order.append(doc["requestId"])
    return json_response(receipt)


def draft_queue(ex):
    request_id = ex.request.query_value("requestId")
    if request_id is None or not _UUID.match(request_id):
        return error_response(400, "requestId must be a canonical UUID")
    store = _store(ex)
    with store.lock:
        receipt = store.saved.get(request_id)
    if receipt is None:
        seeded = [s for s in _SEEDED if s[0] == request_id]
        if not seeded:
            return json_response({"queue": []})
        request_id, account, version, _, status = seeded[0]
        entry = {"requestId": request_id, "accountId": account, "version": version, "status": status}
    else:
        entry = {k: receipt[k] for k in ("requestId", "accountId", "version", "status")}
    return json_response({"queue": [entry]})


ROUTES = [
    route("GET", r"/native/api/accounts", accounts),
    route("GET", r"/api/work", work_list),
    route("POST", DRAFT_PATH, save_draft),
    route("GET", r"/native/api/drafts", draft_queue),
]
