"""TLS listeners on loopback, one thread per connection, and request dispatch."""

import errno
import socket
import ssl
import sys
import threading

from . import (activity, business, control, crew, drafts, governor, hosted, images, localpage, marketplace, reports,
               results, signin, snapshot)
from .routing import Exchange, Router, SESSION_COOKIE, error_response
from .wire import BadRequest, ClientGone, Connection, Response

# Service areas, in routing order. A new area is a module with ROUTES added here.
AREAS = [control, snapshot, activity, results, reports, business, signin, hosted, drafts, images, crew, governor,
         marketplace]
# What the plain-HTTP local listener (--business-port) serves.
LOCAL_AREAS = [localpage]

HANDSHAKE_SECONDS = 10.0
IDLE_SECONDS = 120.0


def _listener(family, host, port):
    sock = socket.socket(family, socket.SOCK_STREAM)
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if family == socket.AF_INET6:
            sock.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        sock.bind((host, port))
        sock.listen(128)
    except OSError:
        sock.close()
        raise
    return sock


def _ipv6_missing(exc):
    return exc.errno in (errno.EADDRNOTAVAIL, errno.EAFNOSUPPORT, errno.EPROTONOSUPPORT)


def open_listeners(port):
    """Bind 127.0.0.1 and ::1 on one port. ::1 is best-effort when IPv6 is absent."""
    attempts = 50 if port == 0 else 1
    last_error = None
    for _ in range(attempts):
        v4 = _listener(socket.AF_INET, "127.0.0.1", port)
        chosen = v4.getsockname()[1]
        if not socket.has_ipv6:
            return [v4], chosen
        try:
            v6 = _listener(socket.AF_INET6, "::1", chosen)
        except OSError as exc:
            if _ipv6_missing(exc):
                print("lumetra-devservice: no IPv6 loopback, serving 127.0.0.1 only", file=sys.stderr)
                return [v4], chosen
            v4.close()
            last_error = exc
            continue  # the port is taken on ::1; with --port 0 try another
        return [v4, v6], chosen
    raise last_error


class Service:
    def __init__(self, state, cert, key, port, business_port=None):
        self.state = state
        self.router = Router(AREAS)
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.minimum_version = ssl.TLSVersion.TLSv1_2
        self.tls.load_cert_chain(cert, key)
        self.tls.set_alpn_protocols(["http/1.1"])
        self.stopping = threading.Event()
        listeners, self.port = open_listeners(port)
        # (socket, TLS context or None for plain HTTP, router)
        self.listeners = [(sock, self.tls, self.router) for sock in listeners]
        self.business_port = None
        if business_port is not None:
            try:
                local = _listener(socket.AF_INET, "127.0.0.1", business_port)
            except OSError:
                self.stop()
                raise
            self.business_port = local.getsockname()[1]
            self.listeners.append((local, None, Router(LOCAL_AREAS)))

    def start(self):
        for listener in self.listeners:
            threading.Thread(target=self._accept_loop, args=listener, daemon=True).start()

    def stop(self):
        self.stopping.set()
        for sock, _, _ in self.listeners:
            try:
                sock.close()
            except OSError:
                pass

    def _accept_loop(self, listener, tls, router):
        while not self.stopping.is_set():
            try:
                sock, peer = listener.accept()
            except OSError:
                if self.stopping.is_set():
                    return
                continue
            threading.Thread(target=self._serve_connection, args=(sock, peer, tls, router), daemon=True).start()

    def _serve_connection(self, raw, peer, tls, router):
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if tls is None:
            sock = raw
        else:
            raw.settimeout(HANDSHAKE_SECONDS)
            try:
                sock = tls.wrap_socket(raw, server_side=True)
            except (OSError, ssl.SSLError):
                raw.close()
                return
        sock.settimeout(IDLE_SECONDS)
        conn = Connection(sock, peer, self.stopping)
        try:
            while not self.stopping.is_set():
                try:
                    request = conn.read_request()
                except BadRequest as exc:
                    conn.send_response(error_response(400, str(exc)))
                    return
                if request is None:
                    return
                keep = self._handle(conn, request, router)
                if not keep or request.wants_close() or conn.closed:
                    return
        except ClientGone:
            pass
        except Exception as exc:  # a handler bug must not take the service down
            print("lumetra-devservice: %s %r" % (type(exc).__name__, exc), file=sys.stderr)
        finally:
            conn.close()

    def _handle(self, conn, request, router):
        """Serve one request. Returns whether the connection may carry another.

        Both listeners log requests and honour faults; the Host header tells them apart.
        """
        is_control = request.path.startswith(control.PREFIX)
        if not is_control:
            self.state.log_request(request)
            fault = self.state.take_fault(request.method, request.path)
            if fault is not None:
                return fault.serve(Exchange(request, conn, self.state, {}))

        found, detail = router.match(request.method, request.path)
        if found is None:
            conn.send_response(error_response(detail, "no such resource" if detail == 404 else "method not allowed"))
            return True
        account = None
        if found.auth:
            status, account = self.state.authenticate(request.cookie(SESSION_COOKIE))
            if status != 200:
                message = "session expired" if status == 401 else "this session cannot read the workspace"
                conn.send_response(error_response(status, message))
                return True
        result = found.handler(Exchange(request, conn, self.state, detail, account))
        if isinstance(result, Response):
            conn.send_response(result)
            return True
        return result is not False
