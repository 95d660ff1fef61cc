#!/usr/bin/env python3
"""Main-loop latency while 20 MiB reports are downloaded and written to Downloads.

Run through scripts/with-desktop-env (`make bench` does). The development service sends each report in
chunks with a pause between them (a slow link); the application reads it, writes it as an unnamed file in
Downloads and names it there. Meanwhile the test driver, which runs on the application's main loop, is asked
for the window list every PROBE seconds: its round trip is the main loop's latency. Figures are printed, never asserted."""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from flood import latency_summary, print_latency_figures, wait_for  # noqa: E402
from measure import BUILD, Driver, fresh_env, kill_tree  # noqa: E402
from overview import ORIGIN, cache_value, control  # noqa: E402

REPORT_ID = "3f9a1c7e5b2d4a60"
REPORT_PATH = "/native/files/3f9a1c7e5b2d4a60/reefer-logger-drift.pdf"
SIZE = 20 * 1024 * 1024
CHUNKS = 40
CHUNK_DELAY = 0.05
PROBE = 0.01

DOWNLOAD = """
    window.__saved = undefined;
    await window.lumetraBridge.call('snapshot', {});
    window.lumetraBridge.call('download_report', { id: '%s' })
        .then((answer) => { window.__saved = 'error' in answer ? 'failed ' + answer.error : 'saved ' + answer.ok; },
              (e) => { window.__saved = 'failed ' + e; });
    return true;""" % REPORT_ID


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    session = cache_value("LUMETRA_BUNDLE_ID") + ".session"
    subprocess.run(["secret-tool", "store", "--label=Lumetra session", "service", session, "account", ORIGIN],
                   input=b"dev-session-token", check=True)
    latencies, seconds, outcomes = [], [], []
    try:
        with tempfile.TemporaryDirectory() as home:
            env = fresh_env(home)
            with open(os.path.join(home, "config", "user-dirs.dirs"), "w") as dirs:
                dirs.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
            env["LUMETRA_TEST_DRIVER"] = f"{home}/driver.sock"
            process = subprocess.Popen([os.path.join(BUILD, "lumetra-e2e"), "--workbench"], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            driver = Driver(f"{home}/driver.sock")
            wait_for(driver, "location.protocol === 'lumetra:' && document.readyState === 'complete' "
                             "&& window.lumetraBridge !== undefined")
            downloads = os.path.join(home, "Downloads")
            os.makedirs(downloads, exist_ok=True)
            for _ in range(rounds):
                for name in os.listdir(downloads):
                    os.remove(os.path.join(downloads, name))
                chunk = SIZE // CHUNKS
                control("POST", "faults", json.dumps({
                    "path": REPORT_PATH, "method": "GET", "times": 1, "body": "%PDF-1.4 ", "bodySize": SIZE,
                    "headers": {"Content-Type": "application/pdf"},
                    "chunks": [chunk] * (CHUNKS - 1) + [SIZE - chunk * (CHUNKS - 1)],
                    "chunkDelay": CHUNK_DELAY}).encode())
                started = time.monotonic()
                driver.run("main", DOWNLOAD)
                probes = 0
                while True:
                    t = time.monotonic()
                    driver.call(op="windows")
                    latencies.append(((time.monotonic() - t) * 1000.0, "windows", len(seconds), t - started))
                    probes += 1
                    if probes % 20 == 0:
                        outcome = driver.run("main", "return window.__saved ?? null;")
                        if outcome:
                            outcomes.append(outcome)
                            break
                    time.sleep(PROBE)
                seconds.append(time.monotonic() - started)
            driver.call(op="quit")
            kill_tree(process)
    finally:
        control("DELETE", "faults")
        subprocess.run(["secret-tool", "clear", "service", session, "account", ORIGIN], check=False)
    first = [l for l, _, r, _ in latencies if r == 0]
    latencies.sort()
    worst = latencies[-5:]
    later = sorted(l for l, _, r, _ in latencies if r > 0)
    latencies = [l for l, *_ in latencies]
    saved = sum(1 for o in outcomes if o.startswith("saved "))
    summary = latency_summary(latencies)
    print(f"{rounds} reports of {SIZE // (1024 * 1024)} MiB ({saved} saved, each in a median of "
          f"{statistics.median(seconds):.1f} s over a link pausing {CHUNK_DELAY * 1000:.0f} ms between "
          f"{CHUNKS} chunks): main-loop latency over {len(latencies)} probes: median "
          f"{summary[0]:.1f} ms, 99th percentile {summary[1]:.1f} ms, max {summary[2]:.1f} ms")
    print_latency_figures(f"Main-loop latency while a {SIZE // (1024 * 1024)} MiB report is written", summary)
    if later:
        print(f"rounds after the first (the first meets the hidden workspace page still loading): median "
              f"{statistics.median(later):.1f} ms, 99th percentile {later[int(len(later) * 0.99) - 1]:.1f} ms, "
              f"max {later[-1]:.1f} ms; first round max {max(first):.1f} ms")
    print("worst probes: " + ", ".join(f"{l:.1f} ms (round {r + 1} at {at:.2f} s)" for l, _, r, at in worst))
    if saved != rounds:
        print("outcomes: " + "; ".join(outcomes))


if __name__ == "__main__":
    main()
