"""Business task status (an event stream) and the published business reference."""

import json
import time

from . import data
from .routing import EVENT_STREAM_TYPE, JSON_TYPE, json_response, route
from .streams import KEEPALIVE_SECONDS, run_stream
from .wire import Response

TASK_EVENTS = "/native/api/business-task-events"
# The index keeps the stream open after the first report, as a live feed would;
# the client reads only the first event and hangs up.
TASK_STREAM_HOLD = 30.0


def task_events(ex):
    replaced = ex.state.document("businessTasks")
    if replaced is None:
        event = data.business_tasks_event(int(time.time()))
        replaced = json.dumps(event, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    conn = ex.conn
    conn.send_head(200, [
        ("Content-Type", EVENT_STREAM_TYPE),
        ("Cache-Control", "no-cache"),
        ("Transfer-Encoding", "chunked"),
    ])
    conn.send_chunk(b": canonical task index\nevent: business-tasks\ndata: " + replaced + b"\n\n")
    return run_stream(conn, ex.state.hub, TASK_EVENTS, keepalive=KEEPALIVE_SECONDS, hold=TASK_STREAM_HOLD)


def reference(ex):
    replaced = ex.state.document("businessReference")
    if replaced is not None:
        return Response(200, replaced, JSON_TYPE)
    return json_response(data.business_reference())


ROUTES = [
    route("GET", TASK_EVENTS, task_events),
    route("GET", r"/native/api/business-reference", reference),
]
