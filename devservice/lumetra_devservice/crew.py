"""The private-room relay: crew rooms, history, idempotent delivery, replies and per-room change events."""

import json
import queue
import re
import threading
import time

from . import web
from .areastate import area_state, json_body
from .routing import error_response, json_response, route
from .streams import KEEPALIVE_SECONDS
from .wire import ClientGone

OWNER_CHAT = "/native/api/owner-chat"
ROOMS_SCHEMA = "lumetra.crew-rooms/1"
HISTORY_SCHEMA = "crew.chat-history/1"
SEND_SCHEMA = "crew.chat-send/1"
CHANGED_SCHEMA = "lumetra.crew-room-changed/1"
# Exactly this type: the relay's stream carries no parameters.
STREAM_TYPE = "text/event-stream"
REPLY_DELAY = 1.5
_POLL = 0.2
_AGENT = re.compile(r"[A-Za-z0-9][A-Za-z0-9_-]{0,63}\Z")
_UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\Z")

# The default crew: (agent, native session, room name, opening message).
CREW = [
    ("mica", "3b7e0c52-9d41-4f6a-8e23-c1a5b0f49d17", "Mica · research lead",
     "Morning. The reefer logger teardown is booked for Thursday; I will post the findings here."),
    ("delta", "9f24d6a1-5c08-4e3b-a7f9-2d61e8b0c435", "Quill · writer",
     "The supplier brief draft is ready for your comments whenever you are."),
    ("aurelian", "d08c3e7f-6a2b-4195-b4d0-7e9f15a2c6b8", "Aurelian · finance analyst",
     "I have the three-year cost table; ask me for any of the scenarios."),
    ("application-engineer-factory-work", "5e2a9c41-7b3d-4f08-9a6e-0c1d2b3f4a57", "Factory · application engineer",
     "The conversion schedule for the refrigeration units is in progress; send me constraints as they come."),
]

_REPLIES = [
    "Noted. I will fold that into the next pass and post what changes.",
    "Understood. I have started on it and will report back in this room.",
    "Thanks. That settles the open question; I am updating the plan now.",
]


class _Relay:
    def __init__(self):
        self.lock = threading.Lock()
        start = time.time() - 3600
        self.history = {(a, s): [{"role": "assistant", "text": text, "created_at": round(start, 3),
                                  "id": "intro-%s" % a}] for a, s, _, text in CREW}
        self.deliveries = {}  # (agent, session, requestId) -> text
        self.streams = {}  # (agent, session) -> list of queues


def _relay(ex):
    return area_state(ex.state, "crew", _Relay)


def _room(body):
    agent, session = body.get("agentId"), body.get("nativeSessionId")
    if not isinstance(agent, str) or not _AGENT.match(agent) or not isinstance(session, str) \
            or not _UUID.match(session):
        return None
    return agent, session


def _changed_line(agent, session):
    event = {"schema": CHANGED_SCHEMA, "agentId": agent, "nativeSessionId": session, "at": round(time.time(), 3)}
    return b"data: " + json.dumps(event, separators=(",", ":")).encode("utf-8") + b"\n\n"


def _announce(relay, room):
    with relay.lock:
        targets = list(relay.streams.get(room, []))
    for items in targets:
        items.put(_changed_line(*room))


def _answer_later(relay, room, request_id, count):
    def answer():
        time.sleep(REPLY_DELAY)
        with relay.lock:
            relay.history[room].append({"role": "assistant", "text": _REPLIES[count % len(_REPLIES)],
                                        "created_at": round(time.time(), 3), "id": "reply-" + request_id})
        _announce(relay, room)

    threading.Thread(target=answer, daemon=True).start()


def relay(ex):
    if ex.request.header("origin") != web.service_origin(ex):
        return error_response(403, "cross-origin write")
    if ex.request.header("x-telemetry-action") != "draft":
        return error_response(400, "X-Telemetry-Action must be draft")
    body = json_body(ex)
    if not isinstance(body, dict) or not all(isinstance(v, str) for v in body.values()):
        return error_response(400, "the relay takes an object of strings")
    action = body.get("action")
    store = _relay(ex)
    if action == "rooms":
        with store.lock:
            rooms = [{"name": name, "agentId": a, "nativeSessionId": s,
                      "updatedAt": store.history[(a, s)][-1]["created_at"]} for a, s, name, _ in CREW]
        return json_response({"schema": ROOMS_SCHEMA, "rooms": rooms})
    room = _room(body)
    if room is None:
        return error_response(400, "agentId and nativeSessionId name a room")
    binding = {"agentId": room[0], "nativeSessionId": room[1]}
    with store.lock:
        if room not in store.history:
            return error_response(404, "no such room")
        if action == "history":
            return json_response({"schema": HISTORY_SCHEMA, "binding": binding, "items": list(store.history[room])})
        request_id = body.get("requestId")
        if action not in ("verify", "send") or request_id is None or not _UUID.match(request_id):
            return error_response(400, "verify and send carry a request identifier")
        key = room + (request_id,)
        if action == "send":
            text = body.get("text")
            if text is None or not text.strip():
                return error_response(400, "send carries a message")
            earlier = store.deliveries.get(key)
            fresh = earlier is None
            if fresh:
                store.deliveries[key] = text
                store.history[room].append({"role": "user", "text": text, "created_at": round(time.time(), 3),
                                            "request_id": request_id})
            accepted = earlier is None or earlier == text
        else:
            fresh = False
            accepted = key in store.deliveries
        count = len(store.deliveries)
    if fresh:
        _announce(store, room)
        _answer_later(store, room, request_id, count)
    reply = {"schema": SEND_SCHEMA, "binding": binding, "requestId": request_id,
             "state": "accepted" if accepted else "rejected"}
    if accepted:
        reply["acknowledgementId"] = request_id
    return json_response(reply)


def room_events(ex):
    room = _room({"agentId": ex.request.query_value("agentId"),
                  "nativeSessionId": ex.request.query_value("nativeSessionId")})
    if room is None:
        return error_response(400, "agentId and nativeSessionId name a room")
    store = _relay(ex)
    with store.lock:
        if room not in store.history:
            return error_response(404, "no such room")
    conn = ex.conn
    conn.send_head(200, [("Content-Type", STREAM_TYPE), ("Cache-Control", "no-cache"),
                         ("Transfer-Encoding", "chunked")])
    conn.send_chunk(b": crew relay\n\n")
    # Held under the plain path too, so a test can push lines or end the stream through /__dev/events.
    sub = ex.state.hub.subscribe(OWNER_CHAT)
    with store.lock:
        store.streams.setdefault(room, []).append(sub.items)
    try:
        next_keepalive = time.monotonic() + KEEPALIVE_SECONDS
        while not conn.stopping.is_set():
            try:
                item = sub.items.get(timeout=_POLL)
            except queue.Empty:
                item = None
            if isinstance(item, bytes):
                conn.send_chunk(item)
                continue
            if isinstance(item, tuple):
                kind, data = item
                if kind == "data":
                    conn.send_chunk(data)
                    continue
                conn.end_chunks()
                return True
            if conn.peer_closed(0):
                return False
            if time.monotonic() >= next_keepalive:
                conn.send_chunk(b":keepalive\n\n")
                next_keepalive = time.monotonic() + KEEPALIVE_SECONDS
        return False
    except ClientGone:
        return False
    finally:
        ex.state.hub.unsubscribe(sub)
        with store.lock:
            store.streams[room].remove(sub.items)


ROUTES = [
    route("POST", OWNER_CHAT, relay),
    route("GET", OWNER_CHAT, room_events),
]
