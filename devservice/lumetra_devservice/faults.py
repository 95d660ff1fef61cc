"""Response overrides that tests install through the control API."""

import base64
import time

from .streams import run_stream
from .wire import body_allowed

_KNOWN = {
    "path", "method", "status", "headers", "body", "bodyBase64", "bodySize", "fill",
    "chunks", "chunked", "chunkDelay", "delayBeforeHead", "stallAfterHead",
    "neverAnswer", "dropAfterHead", "dropAfterBytes", "times", "lines", "keepOpen", "repeat", "holdHead",
}


def _number(fields, key, default=0.0):
    value = fields.get(key, default)
    if isinstance(value, bool) or not isinstance(value, (int, float)) or value < 0:
        raise ValueError("%s must be a non-negative number" % key)
    return float(value)


def _count(fields, key, default=None):
    value = fields.get(key, default)
    if value is None:
        return None
    if isinstance(value, bool) or not isinstance(value, int) or value < 0:
        raise ValueError("%s must be a non-negative integer" % key)
    return value


def _flag(fields, key):
    value = fields.get(key, False)
    if not isinstance(value, bool):
        raise ValueError("%s must be a boolean" % key)
    return value


class Fault:
    def __init__(self, fields):
        if not isinstance(fields, dict):
            raise ValueError("a fault is a JSON object")
        unknown = set(fields) - _KNOWN
        if unknown:
            raise ValueError("unknown fault members: " + ", ".join(sorted(unknown)))
        path = fields.get("path")
        if not isinstance(path, str) or not path.startswith("/") or "?" in path:
            raise ValueError("path must be an absolute path without a query")
        if path.startswith("/__dev/"):
            raise ValueError("control paths cannot be overridden")
        self.fields = fields
        self.path = path
        self.method = fields.get("method")
        if self.method is not None and not isinstance(self.method, str):
            raise ValueError("method must be a string")
        self.status = _count(fields, "status", 200)
        if not 100 <= self.status <= 999:
            raise ValueError("status must be between 100 and 999")
        headers = fields.get("headers", {})
        if not isinstance(headers, dict) or not all(
            isinstance(k, str) and isinstance(v, str) for k, v in headers.items()
        ):
            raise ValueError("headers must map names to strings")
        self.headers = list(headers.items())

        self.lines = fields.get("lines")
        if self.lines is not None and (
            not isinstance(self.lines, list) or not all(isinstance(l, str) for l in self.lines)
        ):
            raise ValueError("lines must be a list of strings")
        self.keep_open = _flag(fields, "keepOpen")
        if self.lines is not None:
            if any(k in fields for k in ("body", "bodyBase64", "bodySize")):
                raise ValueError("lines replace the body")
            encoded = [line.encode("utf-8") + b"\n" for line in self.lines]
            self.body = b"".join(encoded)
        else:
            self.body = self._body(fields)

        self.chunks = fields.get("chunks")
        if self.chunks is not None and (
            not isinstance(self.chunks, list)
            or not all(isinstance(n, int) and not isinstance(n, bool) and n > 0 for n in self.chunks)
        ):
            raise ValueError("chunks must be a list of positive integers")
        if self.lines is not None and self.chunks is None:
            # A stream is flushed line by line unless the test splits it otherwise.
            self.chunks = [len(piece) for piece in encoded]
        self.chunked = (
            _flag(fields, "chunked") or self.chunks is not None or self.lines is not None or self.keep_open
        )
        self.chunk_delay = _number(fields, "chunkDelay")
        self.delay_before_head = _number(fields, "delayBeforeHead")
        # The head waits until the test opens this gate (POST /__dev/gates/NAME).
        self.hold_head = fields.get("holdHead")
        if self.hold_head is not None and (not isinstance(self.hold_head, str) or not self.hold_head):
            raise ValueError("holdHead must name a gate")
        self.stall_after_head = _number(fields, "stallAfterHead")
        self.never_answer = _flag(fields, "neverAnswer")
        self.drop_after_head = _flag(fields, "dropAfterHead")
        self.drop_after_bytes = _count(fields, "dropAfterBytes")
        # Long streams (benchmarks) send one body many times without holding it whole.
        self.repeat = _count(fields, "repeat", 1)
        if self.repeat == 0:
            raise ValueError("repeat must be positive")
        self.remaining = _count(fields, "times")
        if self.remaining == 0:
            raise ValueError("times must be positive")

    @staticmethod
    def _body(fields):
        given = [k for k in ("body", "bodyBase64") if k in fields]
        if len(given) > 1:
            raise ValueError("give body or bodyBase64, not both")
        if "body" in fields:
            if not isinstance(fields["body"], str):
                raise ValueError("body must be a string")
            prefix = fields["body"].encode("utf-8")
        elif "bodyBase64" in fields:
            try:
                prefix = base64.b64decode(fields["bodyBase64"], validate=True)
            except (ValueError, TypeError):
                raise ValueError("bodyBase64 is not base64")
        else:
            prefix = b""
        size = _count(fields, "bodySize")
        if size is None:
            return prefix
        # The body (if any) leads and the filler makes up the rest, so a
        # test can build an exact-size document: JSON padded with spaces
        # stays valid JSON, a "%PDF-" prefix stays a PDF to the client.
        fill = fields.get("fill", "x")
        if not isinstance(fill, str) or len(fill.encode("utf-8")) != 1:
            raise ValueError("fill must be a single ASCII character")
        if size < len(prefix):
            raise ValueError("bodySize is smaller than the body")
        return prefix + fill.encode("ascii") * (size - len(prefix))

    def matches(self, method, path):
        return path == self.path and (self.method is None or self.method == method)

    def describe(self):
        info = {k: v for k, v in self.fields.items() if k not in ("body", "bodyBase64")}
        info["bodyLength"] = len(self.body)
        info["remaining"] = self.remaining
        return info

    # --- serving -------------------------------------------------------

    def serve(self, ex):
        """Write the override. Returns False when the connection must be closed."""
        conn = ex.conn
        if self.never_answer:
            conn.wait_until_peer_closes()
            return False
        if self.delay_before_head:
            time.sleep(self.delay_before_head)
        if self.hold_head is not None:
            ex.state.gate(self.hold_head).wait(ex.state.GATE_LIMIT)

        has_body = body_allowed(self.status) and ex.request.method != "HEAD"
        headers = list(self.headers)
        names = {name.lower() for name, _ in headers}
        if "content-type" not in names:
            kind = "text/event-stream; charset=utf-8" if self.lines is not None else "application/octet-stream"
            headers.append(("Content-Type", kind))
        framing_given = "content-length" in names or "transfer-encoding" in names
        if has_body and not framing_given:
            if self.chunked:
                headers.append(("Transfer-Encoding", "chunked"))
            else:
                headers.append(("Content-Length", str(len(self.body) * self.repeat)))
        conn.send_head(self.status, headers)

        if self.drop_after_head:
            conn.drop()
            return False
        if self.stall_after_head:
            time.sleep(self.stall_after_head)
        if not has_body:
            return True
        if self.chunked:
            return self._serve_chunked(ex)
        body = self.body
        if self.drop_after_bytes is not None:
            conn.send(body[: self.drop_after_bytes])
            conn.drop()
            return False
        for _ in range(self.repeat):
            conn.send(body)
        return True

    def _pieces(self):
        body = memoryview(self.body)
        for _ in range(self.repeat):
            pos = 0
            for size in self.chunks or []:
                if pos >= len(body):
                    break
                yield body[pos : pos + size]
                pos += size
            if pos < len(body):
                yield body[pos:]

    def _serve_chunked(self, ex):
        conn = ex.conn
        sent = 0
        first = True
        for piece in self._pieces():
            if not first and self.chunk_delay:
                time.sleep(self.chunk_delay)
            first = False
            if self.drop_after_bytes is not None and sent + len(piece) > self.drop_after_bytes:
                keep = self.drop_after_bytes - sent
                conn.send(b"%x\r\n" % len(piece) + bytes(piece[:keep]))
                conn.drop()
                return False
            conn.send_chunk(piece)
            sent += len(piece)
        if self.drop_after_bytes is not None:
            conn.drop()
            return False
        if self.keep_open:
            return run_stream(conn, ex.state.hub, ex.request.path)
        conn.end_chunks()
        return True
