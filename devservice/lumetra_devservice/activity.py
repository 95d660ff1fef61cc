"""The live activity feed: a server-sent event stream that stays open."""

import itertools
import json
import time

from . import data
from .routing import EVENT_STREAM_TYPE, route
from .streams import APP_EVENTS, KEEPALIVE_SECONDS, run_stream

# The feed as the hosted Lumetras page opens it, without "/native".
HOSTED_APP_EVENTS = "/api/app-events"

_sequence = itertools.count(1)


def _activity_event():
    # Rotate through the executions that are still in flight.
    moving = [e for e in data.executions() if e["status"] in ("running", "queued")]
    n = next(_sequence)
    record = moving[n % len(moving)]
    event = {
        "type": "execution.updated",
        "id": record["id"],
        "sessionId": record["sessionId"],
        "status": record["status"],
        "sequence": n,
        "at": round(time.time(), 3),
    }
    return b"data: " + json.dumps(event, separators=(",", ":")).encode("utf-8") + b"\n\n"


def app_events(ex):
    conn = ex.conn
    conn.send_head(200, [
        ("Content-Type", EVENT_STREAM_TYPE),
        ("Cache-Control", "no-cache"),
        ("Transfer-Encoding", "chunked"),
    ])
    conn.send_chunk(b": lumetra activity\n\n")
    interval = ex.state.activity_interval
    ticker = (interval, _activity_event) if interval > 0 else None
    # Registered under the path asked for, so a test can see which feed a page holds open.
    return run_stream(conn, ex.state.hub, ex.request.path, keepalive=KEEPALIVE_SECONDS, ticker=ticker)


ROUTES = [
    route("GET", APP_EVENTS, app_events),
    route("GET", HOSTED_APP_EVENTS, app_events),
]
