#!/usr/bin/env python3
"""Main-loop latency and memory while an activity stream floods the local window.

Run through scripts/with-desktop-env (`make bench` does). The development service answers the activity feed
with LINES `data:` lines sent as fast as loopback carries them; the library page (it has the bridge and no
feed of its own) opens the feed through the bridge and counts its notifications. Meanwhile the test driver,
which runs on the application's main loop, is asked for the window list every PROBE seconds: its round trip
is the main loop's latency. The resident memory of the application process is sampled at the same time.
Figures are printed, never asserted."""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from measure import BUILD, Driver, fresh_env, kill_tree  # noqa: E402
from overview import ORIGIN, cache_value, control  # noqa: E402
from table import LUMETRA, print_figure  # noqa: E402

LINES = 400_000
PROBE = 0.01
FEED = "/native/api/app-events"

OPEN_FEED = """
    window.__seen = 0;
    const channel = new window.lumetraBridge.Channel();
    channel.onmessage = () => { window.__seen += 1; };
    window.__ended = false;
    window.lumetraBridge.call('updates', { change: channel })
        .then(() => { window.__ended = true; }, () => { window.__ended = true; });
    return true;"""


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def wait_for(driver, condition, limit=60):
    deadline = time.time() + limit
    while not driver.run("main", "return Boolean(" + condition + ");"):
        if time.time() > deadline:
            raise SystemExit("waited %d s for %s" % (limit, condition))
        time.sleep(0.05)


def latency_summary(latencies):
    """Median, 99th percentile and max of sorted latencies."""
    return statistics.median(latencies), latencies[int(len(latencies) * 0.99) - 1], latencies[-1]


def print_latency_figures(name, summary):
    for label, value in zip(("median", "99th percentile", "max"), summary):
        print_figure(f"{name}, {label}", LUMETRA, value, "ms")


def main():
    lines = int(sys.argv[1]) if len(sys.argv) > 1 else LINES
    session = cache_value("LUMETRA_BUNDLE_ID") + ".session"
    subprocess.run(["secret-tool", "store", "--label=Lumetra session", "service", session, "account", ORIGIN],
                   input=b"dev-session-token", check=True)
    try:
        with tempfile.TemporaryDirectory() as home:
            env = fresh_env(home)
            env["LUMETRA_TEST_DRIVER"] = f"{home}/driver.sock"
            process = subprocess.Popen([os.path.join(BUILD, "lumetra-e2e"), "--workbench"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            driver = Driver(f"{home}/driver.sock")
            wait_for(driver, "location.protocol === 'lumetra:' && document.readyState === 'complete'")
            driver.run("main", "location.href = 'lumetra://localhost/docs.html'; return true;")
            wait_for(driver, "location.pathname === '/docs.html' && document.readyState === 'complete' "
                             "&& window.lumetraBridge !== undefined")
            control("POST", "faults", ('{"path":"%s","lines":["data: 1"],"repeat":%d,"times":1}'
                                       % (FEED, lines)).encode())
            rss_before = rss_mib(process.pid)
            started = time.monotonic()
            driver.run("main", OPEN_FEED)
            latencies, peak = [], rss_before
            while True:
                t = time.monotonic()
                driver.call(op="windows")
                latencies.append((time.monotonic() - t) * 1000.0)
                peak = max(peak, rss_mib(process.pid))
                if len(latencies) % 50 == 0 and driver.run("main", "return window.__ended;"):
                    break
                time.sleep(PROBE)
            elapsed = time.monotonic() - started
            seen = driver.run("main", "return window.__seen;")
            driver.call(op="quit")
            kill_tree(process)
    finally:
        control("DELETE", "faults")
        subprocess.run(["secret-tool", "clear", "service", session, "account", ORIGIN], check=False)
    latencies.sort()
    median, p99, worst = latency_summary(latencies)
    print(f"flood of {lines} activity lines: {seen} notifications reached the page in {elapsed:.1f} s; "
          f"main-loop latency over {len(latencies)} probes: median {median:.1f} ms, "
          f"99th percentile {p99:.1f} ms, max {worst:.1f} ms; "
          f"resident memory {rss_before:.0f} MiB before, {peak:.0f} MiB at most")
    flood = f"Flood of {lines:,} activity lines"
    print_figure(f"{flood}, time until the page has them", LUMETRA, elapsed, "s")
    print_latency_figures(f"{flood}, main-loop latency", (median, p99, worst))
    print_figure(f"{flood}, resident memory before", LUMETRA, rss_before, "MiB")
    print_figure(f"{flood}, resident memory at most", LUMETRA, peak, "MiB")


if __name__ == "__main__":
    main()
