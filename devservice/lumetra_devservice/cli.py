"""Command line entry: parse options, start listening, run until a signal."""

import argparse
import os
import signal
import sys
import tempfile

from .server import Service
from .state import State


def _write_port_file(path, port):
    # Rename into place so a reader never sees a half-written number.
    folder = os.path.dirname(os.path.abspath(path))
    fd, temp = tempfile.mkstemp(prefix=".port-", dir=folder)
    try:
        with os.fdopen(fd, "w") as out:
            out.write("%d\n" % port)
        os.replace(temp, path)
    except BaseException:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="lumetra-devservice",
        description="Development replacement of the hosted Lumetra service (TLS on loopback).",
    )
    parser.add_argument("--cert", required=True, help="server certificate (PEM)")
    parser.add_argument("--key", required=True, help="server private key (PEM)")
    parser.add_argument("--port", type=int, default=8443, help="port on 127.0.0.1 and ::1; 0 picks a free one")
    parser.add_argument("--port-file", help="write the chosen port here once listening")
    parser.add_argument("--token", default="dev-session-token", help="the session token that is valid at start")
    parser.add_argument(
        "--activity-interval", type=float, default=0.0,
        help="seconds between generated activity events on open streams (0: none)",
    )
    parser.add_argument(
        "--business-port", type=int, default=None,
        help="also serve the local business page over plain HTTP on 127.0.0.1:PORT/business "
             "(the application uses 8780; 0 picks a free port); default off",
    )
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 65535:
        parser.error("--port must be between 0 and 65535")
    if args.business_port is not None and not 0 <= args.business_port <= 65535:
        parser.error("--business-port must be between 0 and 65535")
    if args.activity_interval < 0:
        parser.error("--activity-interval must not be negative")
    return args


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    state = State(args.token, args.activity_interval)
    try:
        service = Service(state, args.cert, args.key, args.port, args.business_port)
    except (OSError, ValueError) as exc:
        print("lumetra-devservice: cannot start: %s" % exc, file=sys.stderr)
        return 1

    stop = service.stopping
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())

    service.start()
    if args.port_file:
        _write_port_file(args.port_file, service.port)
    print("Lumetra development service on https://localhost:%d" % service.port, flush=True)
    if service.business_port is not None:
        print("Local business page on http://127.0.0.1:%d/business" % service.business_port, flush=True)
    while not stop.wait(0.5):
        pass
    service.stop()
    return 0
