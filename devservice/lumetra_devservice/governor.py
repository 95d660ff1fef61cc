"""A Vellmar Governor stand-in (catalogue, offers, runs that move through their steps) and the two model routes."""

import re
import threading
import time

from .areastate import area_state, json_body
from .routing import error_response, json_response, route

# Scoped access tokens the stand-in knows, and the account each belongs to.
TOKENS = {"vlm_dev_7c1f0e9a4b2d4c6e8a0b3d5f7e9c1a2b": "northwind-compute"}
PROFILES = [
    {"id": "rtxpro6000", "title": "RTX PRO 6000 Blackwell · 96 GB", "ready": True, "revision": "2025-10-01.3",
     "findings": ["Governor 1.4 weights verified on this build.", "Needs 100 GB of disk."]},
    {"id": "rtx5090", "title": "RTX 5090 · 32 GB", "ready": False, "revision": "2025-09-12.1",
     "findings": ["Quantised weights only; long contexts are cut at 32k tokens."]},
]
# Offers as the Governor page reads them: a numeric marketplace id, the GPU, its memory, disk and hourly price.
OFFERS = {
    "rtxpro6000": [
        {"id": 24101877, "gpuName": "RTX PRO 6000 WS", "gpuMemoryGiB": 96, "diskGB": 200, "hourlyUSD": 1.89},
        {"id": 24109921, "gpuName": "RTX PRO 6000 S", "gpuMemoryGiB": 96, "diskGB": 500, "hourlyUSD": 2.15},
    ],
    "rtx5090": [
        {"id": 31200410, "gpuName": "RTX 5090", "gpuMemoryGiB": 32, "diskGB": 100, "hourlyUSD": 0.69},
    ],
}
STEPS = ["reserve capacity", "boot machine", "load Governor weights", "verify model endpoint"]
SECONDS_PER_STEP = 2.0
_UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"


class _Runs:
    def __init__(self):
        self.lock = threading.Lock()
        self.runs = {}  # (account, request_id) -> run


def _runs(ex):
    return area_state(ex.state, "governor", _Runs)


def _account(ex):
    scheme, _, token = (ex.request.header("authorization") or "").partition(" ")
    return TOKENS.get(token) if scheme == "Bearer" else None


def _authorised(handler):
    def wrapper(ex):
        account = _account(ex)
        if account is None:
            return error_response(401, "unknown or missing access token")
        return handler(ex, account)

    return wrapper


def _run_document(account, request_id, run):
    done = min(len(STEPS), int((time.monotonic() - run["startedAt"]) / SECONDS_PER_STEP))
    steps = []
    for i, name in enumerate(STEPS):
        step = {"name": name, "title": name, "state": "done" if i < done else "active" if i == done else "pending"}
        if i < done:
            step["receipt"] = {"summary": "Finished: " + name + ".", "metrics": {"seconds": SECONDS_PER_STEP}}
        steps.append(step)
    # A run ends in "succeeded", the state the Governor page treats as finished.
    state = "succeeded" if done == len(STEPS) else "provisioning" if done == 0 else "running"
    return {"account": account, "request_id": request_id, "run_id": run["runId"], "state": state, "steps": steps,
            "profile": run["profile"]}


@_authorised
def catalog(ex, account):
    return json_response({"account": account, "profiles": PROFILES, "generatedAt": int(time.time())})


@_authorised
def offers(ex, account):
    profile = ex.request.query_value("profile")
    if profile not in OFFERS:
        return error_response(400, "unknown GPU profile")
    return json_response({"account": account, "profile": profile, "offers": OFFERS[profile]})


@_authorised
def submit_run(ex, account):
    body = json_body(ex)
    if not isinstance(body, dict) or not isinstance(body.get("request_id"), str) \
            or not re.fullmatch(_UUID, body["request_id"]) or "plan" not in body:
        return error_response(400, "a run carries request_id and plan")
    plan = body["plan"]
    profile = plan.get("profileID") if isinstance(plan, dict) else None
    store = _runs(ex)
    key = (account, body["request_id"])
    with store.lock:
        run = store.runs.get(key)
        if run is None:  # the same request identity submitted again is the same run
            run = {"runId": "run-%d" % (len(store.runs) + 1), "startedAt": time.monotonic(), "profile": profile}
            store.runs[key] = run
        return json_response(_run_document(account, body["request_id"], run), status=201)


@_authorised
def check_run(ex, account):
    store = _runs(ex)
    with store.lock:
        run = store.runs.get((account, ex.params["id"]))
        if run is None:
            return error_response(404, "no run for this request")
        return json_response(_run_document(account, ex.params["id"], run))


def _models(*ids):
    def handler(ex):
        return json_response({"object": "list",
                              "data": [{"id": i, "object": "model", "owned_by": "vellmar"} for i in ids]})

    return handler


ROUTES = [
    route("GET", r"/v1/governor/catalog", catalog, auth=False),
    route("GET", r"/v1/governor/offers", offers, auth=False),
    route("POST", r"/v1/governor/runs", submit_run, auth=False),
    route("GET", r"/v1/governor/requests/(?P<id>%s)" % _UUID, check_run, auth=False),
    route("GET", r"/governor/original/v1/models", _models("governor"), auth=False),
    route("GET", r"/governor/concept/v1/models", _models("governor-concept", "governor"), auth=False),
]
