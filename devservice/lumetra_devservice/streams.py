"""Open event streams and the loop that feeds one of them."""

import itertools
import queue
import threading
import time

from .wire import ClientGone

APP_EVENTS = "/native/api/app-events"
KEEPALIVE_SECONDS = 15.0
_POLL = 0.2


_serials = itertools.count(1)


class Subscription:
    def __init__(self, path):
        self.path = path
        self.items = queue.Queue()
        # Streams opened after a test's mark are the ones its own calls opened.
        self.serial = next(_serials)


class StreamHub:
    """Registry of open streams by request path, so tests can push to them."""

    def __init__(self):
        self._lock = threading.Condition()
        self._open = []
        self._last_serial = 0

    def subscribe(self, path):
        with self._lock:
            sub = Subscription(path)
            self._last_serial = sub.serial
            self._open.append(sub)
            self._lock.notify_all()
        return sub

    def unsubscribe(self, sub):
        with self._lock:
            if sub in self._open:
                self._open.remove(sub)

    def counts(self):
        with self._lock:
            result = {}
            for sub in self._open:
                result[sub.path] = result.get(sub.path, 0) + 1
            return result

    def mark(self):
        """The serial of the newest stream opened so far."""
        with self._lock:
            return self._last_serial

    def open_after(self, path, after):
        with self._lock:
            return len(self._matching(path, after))

    def _matching(self, path, after):
        return [s for s in self._open if s.path == path and s.serial > after]

    def wait_for(self, path, count, timeout, after=0):
        deadline = time.monotonic() + timeout
        with self._lock:
            while len(self._matching(path, after)) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._lock.wait(left)
            return True

    def publish(self, path, payload=None, close=False, split=False, after=0):
        """Queue lines (already newline-terminated bytes) and/or an end. Returns how many streams got it."""
        with self._lock:
            targets = self._matching(path, after)
        for sub in targets:
            if payload:
                pieces = payload if split else [b"".join(payload)]
                for piece in pieces:
                    sub.items.put(("data", piece))
            if close:
                sub.items.put(("close", None))
        return len(targets)


def run_stream(conn, hub, path, keepalive=None, ticker=None, hold=None):
    """Serve a chunked stream until it is closed by a test, times out, or the client leaves.

    ticker: optional (interval, callable returning bytes) for periodic events.
    Returns True when the stream ended cleanly and the connection can be reused.
    """
    sub = hub.subscribe(path)
    try:
        now = time.monotonic()
        next_keepalive = now + keepalive if keepalive else None
        next_tick = now + ticker[0] if ticker else None
        end_at = now + hold if hold else None
        while True:
            if conn.stopping.is_set():
                return False
            try:
                kind, data = sub.items.get(timeout=_POLL)
            except queue.Empty:
                kind, data = None, None
            if kind == "data":
                conn.send_chunk(data)
                continue
            if kind == "close":
                conn.end_chunks()
                return True
            if conn.peer_closed(0):
                return False
            now = time.monotonic()
            if end_at is not None and now >= end_at:
                conn.end_chunks()
                return True
            if next_keepalive is not None and now >= next_keepalive:
                conn.send_chunk(b":keepalive\n\n")
                next_keepalive = now + keepalive
            if next_tick is not None and now >= next_tick:
                conn.send_chunk(ticker[1]())
                next_tick = now + ticker[0]
    except ClientGone:
        return False
    finally:
        hub.unsubscribe(sub)
