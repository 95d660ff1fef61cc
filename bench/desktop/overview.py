#!/usr/bin/env python3
"""Time to draw the Lumetras overview and to filter it, for a large snapshot, in the real local window.

Run through scripts/with-desktop-env (`make bench` does). The development service is given a workspace
view of EXECUTIONS executions in SPACES research spaces, the application is started signed in, and the
page's own clock times a switch to the overview (the render of the cards, forced through layout) and a
search typed into the overview. Figures are printed, never asserted."""

import json
import os
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure import BUILD, Driver, fresh_env, kill_tree  # noqa: E402

EXECUTIONS = 5000
SPACES = 1000
ORIGIN = os.environ.get("LUMETRA_DEVSERVICE_ORIGIN", "https://localhost:8443")
CATEGORIES = ["operations", "finance", "energy", "growth", "risk", "compliance", "logistics", "people"]


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise KeyError(name)


def control(method, path, body=None):
    tls = ssl.create_default_context(cafile=os.path.join(BUILD, "devcerts", "ca.pem"))
    request = urllib.request.Request(ORIGIN + "/__dev/" + path, data=body, method=method)
    with urllib.request.urlopen(request, context=tls, timeout=30) as reply:
        reply.read()


def large_view():
    jobs = []
    for n in range(EXECUTIONS):
        space = n % SPACES
        jobs.append({
            "id": "%016x" % (0x1000000000000000 + n),
            "sessionId": "00000000-0000-4000-8000-%012x" % space,
            "turnId": "turn-%d" % (n // SPACES + 1),
            "accountId": "bench-account",
            "title": "Research question %d about %s" % (n, CATEGORIES[space % len(CATEGORIES)]),
            "status": "completed",
            "categories": [CATEGORIES[space % len(CATEGORIES)], CATEGORIES[(space + 3) % len(CATEGORIES)]],
            "createdAt": "2025-10-01T08:00:00Z",
            "updatedAt": "2025-10-01T09:00:00Z",
            "originalCommission": {"overview": "Look into case %d and say what to do next." % n, "language": "en"},
            "answer": {"text": "A short excerpt of reply %d." % n, "chars": 40},
        })
    return json.dumps({"schema": "lumetra.workspace-view/1", "view": "lumetras", "account": "bench-account",
                       "generatedAt": "2025-10-01T09:00:00Z", "spaces": [], "jobs": jobs}).encode()


TIMING = """
    const research = document.getElementById('research');
    const explore = document.getElementById('explore');
    const draws = [], searches = [];
    for (let i = 0; i < %d; ++i) {
        explore.click();
        let t = performance.now();
        research.click();
        void document.body.offsetHeight;
        draws.push(performance.now() - t);
        const field = document.querySelector('#collection input[type=search]');
        t = performance.now();
        field.value = 'question 4';
        field.dispatchEvent(new Event('input'));
        void document.body.offsetHeight;
        searches.push(performance.now() - t);
        field.value = '';
        field.dispatchEvent(new Event('input'));
    }
    return { draws, searches, cards: document.querySelectorAll('#collection .research-card').length };"""


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    session = cache_value("LUMETRA_BUNDLE_ID") + ".session"
    subprocess.run(["secret-tool", "store", "--label=Lumetra session", "service", session, "account", ORIGIN],
                   input=b"dev-session-token", check=True)
    control("PUT", "data/view", large_view())
    try:
        with tempfile.TemporaryDirectory() as home:
            env = fresh_env(home)
            env["LUMETRA_TEST_DRIVER"] = f"{home}/driver.sock"
            process = subprocess.Popen([os.path.join(BUILD, "lumetra-e2e"), "--workbench"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            driver = Driver(f"{home}/driver.sock")
            deadline = time.time() + 60
            while not driver.run("main", "return !document.getElementById('disconnect').hidden "
                                         "&& document.getElementById('status').textContent === '';"):
                if time.time() > deadline:
                    raise SystemExit("the page did not connect")
                time.sleep(0.05)
            figures = driver.run("main", TIMING % rounds)
            driver.call(op="quit")
            kill_tree(process)
    finally:
        control("DELETE", "data/view")
        subprocess.run(["secret-tool", "clear", "service", session, "account", ORIGIN], check=False)
    print(f"overview of {EXECUTIONS} executions in {SPACES} spaces ({figures['cards']} cards drawn), "
          f"{rounds} rounds: draw median {statistics.median(figures['draws']):.1f} ms, "
          f"max {max(figures['draws']):.1f} ms; search median {statistics.median(figures['searches']):.1f} ms")


if __name__ == "__main__":
    main()
