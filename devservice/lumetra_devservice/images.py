"""Image commissions: options, review by digest, send, and runs that produce PNG images over a few seconds."""

import base64
import hashlib
import re
import struct
import threading
import time
import zlib

from . import web
from .areastate import area_state, json_body
from .routing import error_response, json_response, route

SCHEMA = "lumetra.image-commission/1"
RESOURCE = "/native/api/image-commissions"
MODEL = "gpt-image-1"
SIZES = {"1024x1024": (256, 256), "1536x1024": (384, 256), "1024x1536": (256, 384)}
# US dollars per image, by quality.
PRICES = {"low": 0.011, "medium": 0.042, "high": 0.167}
SECONDS_PER_IMAGE = 1.5
MAX_PROMPT = 4000
MAX_REFERENCE = 5 * 1024 * 1024
_UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"
_BASE64 = re.compile(r"[A-Za-z0-9+/]*={0,2}\Z")


class _Runs:
    def __init__(self):
        self.lock = threading.Lock()
        self.runs = {}  # requestId -> run


def _runs(ex):
    return area_state(ex.state, "images", _Runs)


def _png(width, height, seed):
    """A gradient picture whose colours follow the prompt, as a complete PNG file."""
    r0, g0, b0 = seed[0], seed[1], seed[2]
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter: none
        for x in range(width):
            rows += bytes(((r0 + x) & 0xFF, (g0 + y) & 0xFF, (b0 + (x ^ y)) & 0xFF))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 6))
            + chunk(b"IEND", b""))


def _request_problem(body):
    if not isinstance(body, dict):
        return "the image request is not an object"
    prompt = body.get("prompt")
    if not isinstance(prompt, str) or not prompt.strip() or len(prompt) > MAX_PROMPT:
        return "prompt must be 1 to 4000 characters"
    if body.get("size", "1024x1024") not in SIZES or body.get("quality", "medium") not in PRICES:
        return "unsupported size or quality"
    count = body.get("count", 1)
    if isinstance(count, bool) or count not in (1, 2, 3):
        return "count must be 1, 2 or 3"
    reference = body.get("reference")
    if reference is not None:
        if not isinstance(reference, dict):
            return "reference must be an object"
        if "base64" in reference:
            data = reference.get("base64")
            if reference.get("mimeType") not in ("image/png", "image/jpeg") or not isinstance(data, str) \
                    or not _BASE64.match(data) or len(data) * 3 // 4 > MAX_REFERENCE:
                return "reference image must be a PNG or JPEG of at most 5 MB"
        elif not (isinstance(reference.get("runId"), str) and isinstance(reference.get("artifactId"), str)):
            return "reference names a run and an artifact"
    return None


def _state(run):
    """The run as its caller sees it now; images appear one after another."""
    if run["sentAt"] is None:
        return "reviewed", []
    ready = min(run["count"], int((time.monotonic() - run["sentAt"]) / SECONDS_PER_IMAGE))
    artifacts = [{"id": str(n), "label": "Image %d" % n} for n in range(1, ready + 1)]
    if ready == run["count"]:
        return "completed", artifacts
    return ("partial" if ready else "running"), artifacts


def _run_document(request_id, run):
    state, artifacts = _state(run)
    return {"schema": SCHEMA, "requestId": request_id, "state": state, "artifacts": artifacts,
            "model": MODEL, "count": run["count"]}


def options(ex):
    return json_response({"schema": SCHEMA, "enabled": True, "model": MODEL, "sizes": list(SIZES),
                          "qualities": list(PRICES), "maxImages": 3})


def review(ex):
    request_id = ex.params["id"]
    body = json_body(ex)
    problem = _request_problem(body)
    if problem:
        return error_response(400, problem)
    if ex.request.header("origin") != web.service_origin(ex):
        return error_response(403, "cross-origin write")
    canonical = {k: body.get(k) for k in ("prompt", "size", "quality", "count", "reference")}
    digest = hashlib.sha256(repr(sorted(canonical.items())).encode("utf-8")).hexdigest()
    count = body.get("count", 1)
    store = _runs(ex)
    with store.lock:
        earlier = store.runs.get(request_id)
        if earlier is not None and earlier["digest"] != digest:
            return error_response(409, "this request identity holds another review")
        if earlier is None:
            store.runs[request_id] = {"digest": digest, "count": count, "sentAt": None,
                                      "prompt": body["prompt"], "size": body.get("size", "1024x1024")}
    return json_response({"schema": SCHEMA, "requestId": request_id, "state": "reviewed", "model": MODEL,
                          "estimatedOutputUsd": round(PRICES[body.get("quality", "medium")] * count, 3),
                          "digest": digest})


def send(ex):
    request_id = ex.params["id"]
    body = json_body(ex)
    if not isinstance(body, dict) or set(body) != {"digest"} or not isinstance(body["digest"], str):
        return error_response(400, "send carries only the review digest")
    if ex.request.header("origin") != web.service_origin(ex):
        return error_response(403, "cross-origin write")
    store = _runs(ex)
    with store.lock:
        run = store.runs.get(request_id)
        if run is None:
            return error_response(404, "no review for this request")
        if run["digest"] != body["digest"]:
            return error_response(409, "the digest does not match the review")
        if run["sentAt"] is None:  # a repeated send is the same submission
            run["sentAt"] = time.monotonic()
        return json_response(_run_document(request_id, run))


def status(ex):
    store = _runs(ex)
    with store.lock:
        run = store.runs.get(ex.params["id"])
        if run is None:
            return error_response(404, "unknown image commission")
        return json_response(_run_document(ex.params["id"], run))


def artifact(ex):
    store = _runs(ex)
    number = int(ex.params["n"])
    with store.lock:
        run = store.runs.get(ex.params["id"])
        if run is None:
            return error_response(404, "unknown image commission")
        _, artifacts = _state(run)
        prompt, size = run["prompt"], run["size"]
    if number > len(artifacts):
        return error_response(404, "this image is not ready")
    seed = hashlib.sha256(("%s#%d" % (prompt, number)).encode("utf-8")).digest()
    width, height = SIZES[size]
    png = _png(width, height, seed)
    return json_response({"schema": SCHEMA, "requestId": ex.params["id"], "id": str(number),
                          "label": "Image %d" % number, "mimeType": "image/png",
                          "base64": base64.b64encode(png).decode("ascii")})


ROUTES = [
    route("GET", RESOURCE, options),
    route("GET", RESOURCE + r"/(?P<id>%s)" % _UUID, status),
    route("GET", RESOURCE + r"/(?P<id>%s)/images/(?P<n>[123])" % _UUID, artifact),
    route("POST", RESOURCE + r"/(?P<id>%s)/review" % _UUID, review),
    route("POST", RESOURCE + r"/(?P<id>%s)/send" % _UUID, send),
]
