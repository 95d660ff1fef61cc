"""The development service as the self-check's tests start it: one process on a free port, over real TLS, with a
CA-verified client for "localhost".

The certificates come from LUMETRA_DEV_CERTS_DIR (default build/devcerts in the work tree), made there with
make-certs when missing.
"""

import functools
import http.client
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import tempfile
import unittest

DEVSERVICE = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
TOKEN = "dev-session-token"
COOKIE = {"Cookie": "lumetra_session=" + TOKEN}


def check(condition, what):
    if not condition:
        raise AssertionError(what)


@functools.cache
def certdir():
    path = os.environ.get("LUMETRA_DEV_CERTS_DIR", os.path.join(os.path.dirname(DEVSERVICE), "build", "devcerts"))
    subprocess.run([os.path.join(DEVSERVICE, "make-certs"), path], check=True)
    return path


class Service:
    def __init__(self, certdir, *extra):
        self.certdir = certdir
        self.tmp = tempfile.mkdtemp(prefix="devservice-selftest-")
        port_file = os.path.join(self.tmp, "port")
        self.proc = subprocess.Popen(
            [os.path.join(DEVSERVICE, "lumetra-devservice"), "--cert", os.path.join(certdir, "server.pem"),
             "--key", os.path.join(certdir, "server.key"), "--port", "0", "--port-file", port_file, *extra],
            stdout=subprocess.PIPE, text=True,
        )
        banner = self.proc.stdout.readline()
        with open(port_file) as f:
            text = f.read()
        check(re.fullmatch(r"\d+\n", text), "port file holds a number and a newline")
        self.port = int(text)
        check(banner == "Lumetra development service on https://localhost:%d\n" % self.port, "banner line")
        self.tls = ssl.create_default_context(cafile=os.path.join(certdir, "ca.pem"))

    def connect(self, timeout=20, host="localhost"):
        return http.client.HTTPSConnection(host, self.port, context=self.tls, timeout=timeout)

    def request(self, method, path, body=None, headers=None, timeout=20):
        conn = self.connect(timeout)
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
        conn.request(method, path, body=body, headers=headers or {})
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp, data

    def control(self, method, path, body=None, expect=200):
        resp, data = self.request(method, "/__dev/" + path, body)
        check(resp.status == expect, "%s /__dev/%s gave %d: %r" % (method, path, resp.status, data[:200]))
        return json.loads(data)

    def get_json(self, path, headers=COOKIE):
        resp, data = self.request("GET", path, headers=headers)
        check(resp.status == 200, "GET %s gave %d" % (path, resp.status))
        return json.loads(data)

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        code = self.proc.wait(10)
        self.proc.stdout.close()
        shutil.rmtree(self.tmp, ignore_errors=True)
        return code


class ServiceCase(unittest.TestCase):
    """Tests against one service for the class, from a reset state each; the service must stop cleanly after them."""

    @classmethod
    def setUpClass(cls):
        cls.svc = Service(certdir())

    @classmethod
    def tearDownClass(cls):
        check(cls.svc.stop() == 0, "clean exit on SIGTERM")

    def setUp(self):
        self.svc.control("POST", "reset")
