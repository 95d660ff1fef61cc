"""Everything a test can change at run time, behind one lock."""

import base64
import threading
import time

from .streams import StreamHub

DEFAULT_ACCOUNT = "avery.lind"


class State:
    def __init__(self, default_token, activity_interval=0.0):
        self.default_token = default_token
        self.activity_interval = activity_interval
        self.hub = StreamHub()
        self._lock = threading.Condition()
        self.reset()

    def reset(self):
        with self._lock:
            self.tokens = {self.default_token: DEFAULT_ACCOUNT}
            self.forbidden = set()
            self.faults = []
            self.requests = []
            self.documents = {}
            self.grants = {}
            # Gates left shut by a test are opened, so nothing waits on them past a reset.
            for gate in getattr(self, "gates", {}).values():
                gate.set()
            self.gates = {}
            self._lock.notify_all()

    # --- gates: a held reply goes on when the test opens its gate --------

    GATE_LIMIT = 60.0

    def gate(self, name):
        with self._lock:
            return self.gates.setdefault(name, threading.Event())

    def open_gate(self, name):
        self.gate(name).set()

    # --- sessions ------------------------------------------------------

    def set_sessions(self, tokens, forbidden):
        with self._lock:
            self.tokens = dict(tokens)
            self.forbidden = set(forbidden)

    def add_session(self, token, account):
        with self._lock:
            self.tokens[token] = account

    def sessions(self):
        with self._lock:
            return {"tokens": dict(self.tokens), "forbidden": sorted(self.forbidden)}

    def authenticate(self, token):
        """(status, account): 200 with the account, 403 for a barred token, else 401."""
        with self._lock:
            if token is None:
                return 401, None
            if token in self.forbidden:
                return 403, None
            if token in self.tokens:
                return 200, self.tokens[token]
            return 401, None

    # --- browser sign-in grants (authorization codes, desktop tickets) ---

    def add_grant(self, key, record, lifetime):
        with self._lock:
            self.grants[key] = (time.monotonic() + lifetime, record)

    def take_grant(self, key):
        """The record of a live grant, removed so it works once; None when unknown or expired."""
        with self._lock:
            entry = self.grants.pop(key, None)
        if entry is None or entry[0] < time.monotonic():
            return None
        return entry[1]

    # --- request log ---------------------------------------------------

    def log_request(self, request):
        entry = {
            "method": request.method,
            "path": request.target,
            "headers": dict(request.headers),
            "time": time.time(),
        }
        try:
            entry["body"] = request.body.decode("utf-8")
        except UnicodeDecodeError:
            entry["body"] = request.body.decode("utf-8", "replace")
            entry["bodyBase64"] = base64.b64encode(request.body).decode("ascii")
        with self._lock:
            self.requests.append(entry)
            self._lock.notify_all()

    def logged(self, path=None):
        with self._lock:
            entries = list(self.requests)
        if path is not None:
            entries = [e for e in entries if e["path"].partition("?")[0] == path]
        return entries

    def clear_log(self):
        with self._lock:
            self.requests = []

    def wait_for_requests(self, path, count, timeout):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                seen = sum(
                    1 for e in self.requests if path is None or e["path"].partition("?")[0] == path
                )
                left = deadline - time.monotonic()
                if seen >= count or left <= 0:
                    return seen
                self._lock.wait(left)

    # --- faults --------------------------------------------------------

    def add_fault(self, fault):
        with self._lock:
            self.faults.append(fault)

    def clear_faults(self):
        with self._lock:
            self.faults = []

    def list_faults(self):
        with self._lock:
            return [f.describe() for f in self.faults]

    def take_fault(self, method, path):
        """The oldest live fault for this request, counting one use of it.

        Oldest first, so faults limited by `times` queue up into a sequence.
        """
        with self._lock:
            for fault in self.faults:
                if fault.matches(method, path):
                    if fault.remaining is not None:
                        fault.remaining -= 1
                        if fault.remaining <= 0:
                            self.faults.remove(fault)
                    return fault
        return None

    # --- documents fed by tests ----------------------------------------

    def put_document(self, key, data):
        with self._lock:
            self.documents[key] = bytes(data)

    def drop_document(self, key):
        with self._lock:
            return self.documents.pop(key, None) is not None

    def document(self, *keys):
        """The first of the given keys that a test has replaced, or None."""
        with self._lock:
            for key in keys:
                if key in self.documents:
                    return self.documents[key]
        return None
