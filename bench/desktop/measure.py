#!/usr/bin/env python3
"""Whole-process figures of the desktop application, side by side in one run (run it through
scripts/with-desktop-env; `make bench` does):

- cold start to the local window's first contentful paint, and the steady memory (PSS) of the application
  and every process it started, with both windows open; the same for the minimal WebKitGTK program that
  opens the same two pages, and for Chromium in --app mode on the same hosted page;
- the bridge round trip of a synchronous command from the packaged page (median and 99th percentile);
- the same cold start again with the application and the minimal program each held to two cores (with every
  process it starts), the machine size the figures were first taken on: with more cores the minimal
  program's two web processes no longer share them, so the two conditions show different races.

Figures are printed, never asserted."""

import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from table import CHROMIUM, LUMETRA, MINIMAL, print_figure  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build")
HOSTED = "https://localhost:8443/lumetras"
FCP = ("(() => { const p = performance.getEntriesByName('first-contentful-paint')[0];"
       " return p ? performance.timeOrigin + p.startTime : 0; })()")
SETTLE = 5.0
PROGRAMS = {"application": LUMETRA, "minimal": MINIMAL, "chromium": CHROMIUM}
CORES = sorted(os.sched_getaffinity(0))
TWO_CORES = set(CORES[:2])


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, IndexError, ValueError):
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


def pss_mib(pid):
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total / 1024.0


def fresh_env(home):
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "HOME"}
    for sub in ("data", "config", "cache", "run"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    os.chmod(os.path.join(home, "run"), 0o700)
    env.update(HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
               XDG_CACHE_HOME=f"{home}/cache", XDG_RUNTIME_DIR=f"{home}/run")
    return env


class Driver:
    def __init__(self, path):
        deadline = time.time() + 30
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.005)
        self.file = self.sock.makefile("rw")
        self.next = 0

    def call(self, **message):
        self.next += 1
        message["id"] = self.next
        self.file.write(json.dumps(message) + "\n")
        self.file.flush()
        while True:
            reply = json.loads(self.file.readline())
            if reply.get("id") == self.next:
                return reply

    def run(self, window, body):
        return self.call(op="eval", window=window, script=body).get("ok")


def kill_tree(process):
    pids = descendants(process.pid)
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        pass
    for p in pids:
        try:
            os.kill(p, 9)
        except OSError:
            pass


def held_to(cores):
    """What a started program runs first: keeping it, and every process it starts, on `cores` (all if None)."""
    return None if cores is None else (lambda: os.sched_setaffinity(0, cores))


def measure_application(home, cores=None):
    """(start-up ms, PSS MiB, bridge round trips), or the start-up alone when held to `cores`."""
    env = fresh_env(home)
    env["LUMETRA_TEST_DRIVER"] = f"{home}/driver.sock"
    start = time.time() * 1000
    process = subprocess.Popen([os.path.join(BUILD, "lumetra-e2e"), "--workbench"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=held_to(cores))
    driver = Driver(f"{home}/driver.sock")
    paint = 0
    while not paint:
        paint = driver.run("main", f"return {FCP};") or 0
        if not paint:
            time.sleep(0.005)
    if cores is not None:
        driver.call(op="quit")
        kill_tree(process)
        return paint - start
    time.sleep(SETTLE)
    memory = pss_mib(process.pid)
    # The page's clock is coarse (whole milliseconds), so calls are timed in groups of ten.
    rounds = driver.run("main", """
        const times = [];
        for (let group = 0; group < 300; ++group) {
            const t = performance.now();
            for (let i = 0; i < 10; ++i) {
                await window.lumetraBridge.call('stop_crew_events', {});
            }
            times.push((performance.now() - t) / 10);
        }
        return times;""")
    driver.call(op="quit")
    kill_tree(process)
    return paint - start, memory, rounds


def measure_minimal(home, cores=None):
    """(start-up ms, PSS MiB), or the start-up alone when held to `cores`."""
    env = fresh_env(home)
    start = time.time() * 1000
    process = subprocess.Popen([os.path.join(BUILD, "bench", "minimal_webkit"), os.path.join(ROOT, "web", "dist"),
                                os.path.join(BUILD, "devcerts", "ca.pem"), HOSTED], env=env, stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True, preexec_fn=held_to(cores))
    paint = float(process.stdout.readline())
    if cores is not None:
        kill_tree(process)
        return paint - start
    time.sleep(SETTLE)
    memory = pss_mib(process.pid)
    kill_tree(process)
    return paint - start, memory


def cdp_evaluate(port, expression):
    targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json"))
    page = next(t for t in targets if t.get("type") == "page")
    script = ("const ws = new WebSocket(process.argv[1]);"
              "ws.onopen = () => ws.send(JSON.stringify({id: 1, method: 'Runtime.evaluate',"
              " params: {expression: process.argv[2], returnByValue: true}}));"
              "ws.onmessage = (m) => { const r = JSON.parse(m.data); if (r.id === 1) {"
              " console.log(JSON.stringify(r.result.result.value)); ws.close(); } };")
    out = subprocess.run(["node", "--no-warnings", "--experimental-websocket", "-e", script,
                          page["webSocketDebuggerUrl"], expression], capture_output=True, text=True, timeout=20)
    return json.loads(out.stdout.strip() or "0")


def measure_chromium(home):
    chromium = shutil.which("chromium")
    if chromium is None:
        return None
    env = fresh_env(home)
    profile = os.path.join(home, "profile")
    start = time.time() * 1000
    process = subprocess.Popen([chromium, f"--app={HOSTED}", f"--user-data-dir={profile}", "--no-first-run",
                                "--no-sandbox", "--disable-background-networking", "--disable-component-update",
                                "--disable-sync", "--disable-quic", "--ignore-certificate-errors",
                                "--remote-debugging-port=0", "--window-size=1260,850"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    port_file = os.path.join(profile, "DevToolsActivePort")
    while not os.path.exists(port_file) or not open(port_file).read().strip():
        time.sleep(0.01)
    port = open(port_file).read().split()[0]
    paint = 0
    while not paint:
        try:
            paint = cdp_evaluate(port, FCP) or 0
        except Exception:
            paint = 0
        if not paint:
            time.sleep(0.02)
    time.sleep(SETTLE)
    memory = pss_mib(process.pid)
    kill_tree(process)
    return paint - start, memory


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    print(f"this machine gives the benchmark {len(CORES)} cores", flush=True)
    results = {"application": [], "minimal": [], "chromium": []}
    rounds = []
    for _ in range(runs):
        with tempfile.TemporaryDirectory() as home:
            start, memory, trips = measure_application(home)
            results["application"].append((start, memory))
            rounds.extend(trips)
        with tempfile.TemporaryDirectory() as home:
            results["minimal"].append(measure_minimal(home))
        with tempfile.TemporaryDirectory() as home:
            figure = measure_chromium(home)
            if figure:
                results["chromium"].append(figure)
    print(f"{'program':<14}{'cold start to first paint (median ms)':>40}{'steady PSS (median MiB)':>26}")
    medians = {}
    for name, figures in results.items():
        if not figures:
            continue
        medians[name] = (statistics.median(f[0] for f in figures), statistics.median(f[1] for f in figures))
        print(f"{name:<14}{medians[name][0]:>40.1f}{medians[name][1]:>26.1f}")
        print_figure("Cold start to the local window's first contentful paint", PROGRAMS[name], medians[name][0], "ms")
        print_figure("Steady PSS of all processes, both windows open", PROGRAMS[name], medians[name][1], "MiB")
    # Start-up swings by a tenth between runs; the rounds and their paired ratios show how much.
    print_rounds("start", {name: [f[0] for f in figures] for name, figures in results.items() if figures})
    base = medians["minimal"]
    for name in ("application", "chromium"):
        if name in medians:
            print(f"{name} / minimal: start {medians[name][0] / base[0]:.2f}x, memory {medians[name][1] / base[1]:.2f}x")
    rounds.sort()
    median, p99 = statistics.median(rounds), rounds[int(len(rounds) * 0.99)]
    print(f"bridge round trip of stop_crew_events, {len(rounds)} groups of 10 calls: median {median:.3f} ms,"
          f" p99 {p99:.3f} ms")
    print_figure("Bridge round trip of a synchronous command, median", LUMETRA, median, "ms")
    print_figure("Bridge round trip of a synchronous command, 99th percentile", LUMETRA, p99, "ms")
    two_core_start(runs)


def two_core_start(runs):
    """The cold start again, each program held to the same two cores, in paired rounds."""
    if len(CORES) <= len(TWO_CORES):
        print("two-core start-up: the figures above already are", flush=True)
        return
    held = {"application": [], "minimal": []}
    for _ in range(runs):
        with tempfile.TemporaryDirectory() as home:
            held["application"].append(measure_application(home, TWO_CORES))
        with tempfile.TemporaryDirectory() as home:
            held["minimal"].append(measure_minimal(home, TWO_CORES))
    for name, starts in held.items():
        print_figure("Cold start to the local window's first contentful paint, held to two cores", PROGRAMS[name],
                     statistics.median(starts), "ms")
    print_rounds(f"start held to cores {','.join(str(core) for core in sorted(TWO_CORES))}", held)


def print_rounds(what, starts):
    """Each program's start-up round by round, and the application's paired ratio to the minimal program."""
    for name, times in starts.items():
        print(f"{name} {what}, per round (ms): {', '.join(f'{t:.0f}' for t in times)};"
              f" median {statistics.median(times):.1f}")
    pairs = [a / m for a, m in zip(starts["application"], starts["minimal"])]
    print(f"application / minimal {what}, round by round: {', '.join(f'{r:.2f}' for r in pairs)};"
          f" median {statistics.median(pairs):.2f}x")


if __name__ == "__main__":
    main()
