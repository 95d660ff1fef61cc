"""The transport: kept-alive connections, the IPv6 loopback, and a client other than Python's.

    LUMETRA_DEV_CERTS_DIR=build/devcerts python3 -m unittest discover -s devservice/tests
"""

import json
import os
import shutil
import socket
import subprocess
import unittest

from service import COOKIE, ServiceCase, check


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


class Transport(ServiceCase):
    def test_keep_alive(self):
        conn = self.svc.connect()
        conn.request("GET", "/native/api/business-reference", headers=COOKIE)
        conn.getresponse().read()
        first = conn.sock
        conn.request("GET", "/native/api/view/lumetras", headers=COOKIE)
        check(conn.getresponse().status == 200 and conn.sock is first, "keep-alive reuses the connection")
        conn.close()

    @unittest.skipUnless(ipv6_loopback(), "no IPv6 loopback here")
    def test_ipv6_loopback(self):
        conn = self.svc.connect(host="::1")
        conn.request("GET", "/__dev/health")
        check(conn.getresponse().status == 200, "::1 answers")
        conn.close()

    @unittest.skipUnless(shutil.which("curl"), "no curl here")
    def test_curl(self):
        svc = self.svc
        out = subprocess.run(
            ["curl", "-sS", "--fail", "--cacert", os.path.join(svc.certdir, "ca.pem"),
             "https://localhost:%d/native/api/view/lumetras" % svc.port, "-H", "Cookie: " + COOKIE["Cookie"]],
            capture_output=True, timeout=30,
        )
        check(out.returncode == 0 and json.loads(out.stdout)["jobs"], "curl reads the view")
