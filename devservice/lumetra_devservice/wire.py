"""HTTP/1.1 framing over one (TLS) socket: request parsing and reply writing.

Hand-rolled rather than http.server so that faults can misbehave on purpose:
half-sent bodies, stalls, abrupt closes, chunk boundaries chosen by a test.
"""

import email.utils
import http
import select
import socket
import ssl
from urllib.parse import parse_qs

MAX_HEAD = 64 * 1024
MAX_BODY = 64 * 1024 * 1024
# Large sends keep a 20 MiB body close to what the TLS stack can do.
SEND_BLOCK = 1024 * 1024


class BadRequest(Exception):
    pass


class ClientGone(Exception):
    """The peer closed or reset the connection."""


class Request:
    def __init__(self, method, target, version, header_list, body):
        self.method = method
        self.target = target
        self.version = version
        self.header_list = header_list
        self.body = body
        self.path, _, self.query_string = target.partition("?")
        self.query = parse_qs(self.query_string, keep_blank_values=True)
        merged = {}
        for name, value in header_list:
            key = name.lower()
            if key in merged:
                sep = "; " if key == "cookie" else ", "
                merged[key] = merged[key] + sep + value
            else:
                merged[key] = value
        self.headers = merged

    def header(self, name, default=None):
        return self.headers.get(name.lower(), default)

    def query_value(self, key):
        values = self.query.get(key)
        return values[0] if values else None

    def cookie(self, name):
        for part in self.headers.get("cookie", "").split(";"):
            key, sep, value = part.strip().partition("=")
            if sep and key == name:
                return value
        return None

    def wants_close(self):
        conn = self.headers.get("connection", "").lower()
        if self.version == "HTTP/1.0":
            return "keep-alive" not in conn
        return "close" in conn


class Response:
    """A complete reply with a known length."""

    def __init__(self, status=200, body=b"", content_type=None, headers=None):
        self.status = status
        self.body = body
        self.headers = list(headers or [])
        if content_type:
            self.headers.append(("Content-Type", content_type))


def reason(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Status"


def body_allowed(status):
    return not (100 <= status < 200 or status in (204, 304))


class Connection:
    """One accepted client connection. All writes happen on its own thread."""

    def __init__(self, sock, peer, stopping):
        self.sock = sock
        self.peer = peer
        self.stopping = stopping
        self.buf = bytearray()
        self.closed = False

    # --- reading -------------------------------------------------------

    def _fill(self):
        try:
            data = self.sock.recv(65536)
        except OSError as exc:  # includes timeouts and TLS errors
            raise ClientGone() from exc
        if not data:
            raise ClientGone()
        self.buf += data

    def _readline(self, limit):
        start = 0
        while True:
            nl = self.buf.find(b"\n", start)
            if nl >= 0:
                line = bytes(self.buf[: nl + 1])
                del self.buf[: nl + 1]
                return line
            if len(self.buf) > limit:
                raise BadRequest("line too long")
            start = len(self.buf)
            self._fill()

    def _read_exact(self, n):
        while len(self.buf) < n:
            self._fill()
        data = bytes(self.buf[:n])
        del self.buf[:n]
        return data

    def read_request(self):
        """Next request on the connection, or None at a clean end between requests."""
        line = b""
        try:
            # Tolerate stray blank lines between requests.
            while line in (b"", b"\r\n", b"\n"):
                line = self._readline(MAX_HEAD)
        except ClientGone:
            return None
        parts = line.decode("latin-1").rstrip("\r\n").split(" ")
        if len(parts) != 3 or not parts[2].startswith("HTTP/1."):
            raise BadRequest("bad request line")
        method, target, version = parts
        headers = []
        size = len(line)
        while True:
            raw = self._readline(MAX_HEAD)
            size += len(raw)
            if size > MAX_HEAD:
                raise BadRequest("head too large")
            text = raw.decode("latin-1").rstrip("\r\n")
            if not text:
                break
            name, sep, value = text.partition(":")
            if not sep or not name or name != name.strip():
                raise BadRequest("bad header")
            headers.append((name, value.strip()))
        request = Request(method, target, version, headers, b"")
        if request.header("expect", "").lower() == "100-continue":
            self.send(b"HTTP/1.1 100 Continue\r\n\r\n")
        request.body = self._read_body(request)
        return request

    def _read_body(self, request):
        if "chunked" in request.header("transfer-encoding", "").lower():
            body = bytearray()
            while True:
                size_line = self._readline(4096).split(b";")[0].strip()
                try:
                    size = int(size_line, 16)
                except ValueError:
                    raise BadRequest("bad chunk size")
                if size == 0:
                    while self._readline(MAX_HEAD) not in (b"\r\n", b"\n"):
                        pass
                    return bytes(body)
                if len(body) + size > MAX_BODY:
                    raise BadRequest("body too large")
                body += self._read_exact(size)
                self._readline(16)
        length = request.header("content-length")
        if length is None:
            return b""
        try:
            n = int(length)
        except ValueError:
            raise BadRequest("bad content-length")
        if n < 0 or n > MAX_BODY:
            raise BadRequest("bad content-length")
        return self._read_exact(n)

    # --- peer state ----------------------------------------------------

    def peer_closed(self, wait=0.0):
        """True when the client has gone away. Any bytes it sent are kept."""
        if self.closed:
            return True
        try:
            ready, _, _ = select.select([self.sock], [], [], wait)
        except (OSError, ValueError):
            return True
        if not ready and not getattr(self.sock, "pending", lambda: 0)():
            return False
        previous = self.sock.gettimeout()
        self.sock.settimeout(0.2)
        try:
            data = self.sock.recv(65536)
        except (socket.timeout, ssl.SSLWantReadError):
            return False
        except OSError:
            return True
        finally:
            try:
                self.sock.settimeout(previous)
            except OSError:
                pass
        if not data:
            return True
        self.buf += data
        return False

    def wait_until_peer_closes(self):
        while not self.stopping.is_set():
            if self.peer_closed(0.5):
                return

    # --- writing -------------------------------------------------------

    def send(self, data):
        try:
            view = memoryview(data)
            for start in range(0, len(view), SEND_BLOCK):
                self.sock.sendall(view[start : start + SEND_BLOCK])
        except (OSError, ValueError) as exc:
            self.closed = True
            raise ClientGone() from exc

    @staticmethod
    def head_bytes(status, headers):
        lines = ["HTTP/1.1 %d %s" % (status, reason(status))]
        names = {name.lower() for name, _ in headers}
        if "date" not in names:
            lines.append("Date: " + email.utils.formatdate(usegmt=True))
        if "server" not in names:
            lines.append("Server: lumetra-devservice")
        lines.extend("%s: %s" % (name, value) for name, value in headers)
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")

    def send_head(self, status, headers):
        self.send(self.head_bytes(status, headers))

    def send_response(self, response):
        headers = list(response.headers)
        body = response.body if body_allowed(response.status) else b""
        if body_allowed(response.status):
            headers.append(("Content-Length", str(len(body))))
        head = self.head_bytes(response.status, headers)
        if len(body) <= 256 * 1024:
            # One write for small replies: no extra TLS record, no Nagle stall.
            self.send(head + body)
        else:
            self.send(head)
            self.send(body)

    def send_chunk(self, data):
        if data:
            self.send(b"%x\r\n" % len(data) + bytes(data) + b"\r\n")

    def end_chunks(self):
        self.send(b"0\r\n\r\n")

    def drop(self):
        """Close without a TLS close_notify, as a crashed server would."""
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass

    def close(self):
        self.closed = True
        try:
            self.sock.close()
        except OSError:
            pass
