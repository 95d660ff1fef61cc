#!/usr/bin/env python3
"""Time to draw the Lumetras overview and to filter it, for a large snapshot, in the real local window.

Run through scripts/with-desktop-env (`make bench` does). The development service is given a workspace
view of EXECUTIONS executions in SPACES research spaces, the application is started signed in, and the
page's own clock times every switch to the overview from Explore as painted (the render of the cards, forced
through layout), the very first one included, and every keystroke of a search typed into it, one character at
a time, and the one that clears it: once the hidden workspace window's own page has loaded, and again in a
fresh application while it is still loading. Figures are printed, never asserted."""

import contextlib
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
from measure import BUILD, Driver, descendants, fresh_env, kill_tree  # noqa: E402
from table import LUMETRA, print_figure  # noqa: E402

EXECUTIONS = 5000
SPACES = 1000
ORIGIN = os.environ.get("LUMETRA_DEVSERVICE_ORIGIN", "https://localhost:8443")
CATEGORIES = ["operations", "finance", "energy", "growth", "risk", "compliance", "logistics", "people"]
SEARCH = "question 4"
CONNECT_SECONDS = 60


def cache_value(name):
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise KeyError(name)


def control(method, path, body=None):
    """A call of the development service's control interface; its JSON answer, if any."""
    tls = ssl.create_default_context(cafile=os.path.join(BUILD, "devcerts", "ca.pem"))
    request = urllib.request.Request(ORIGIN + "/__dev/" + path, data=body, method=method)
    with urllib.request.urlopen(request, context=tls, timeout=30) as reply:
        text = reply.read()
    return json.loads(text) if text.strip() else None


def title_of(n, revision):
    title = "Research question %d about %s" % (n, CATEGORIES[(n % SPACES) % len(CATEGORIES)])
    return title if revision is None else "%s, revision %d" % (title, revision)


def large_view(changed=None, revision=None):
    """The workspace view; with `changed`, that execution's title carries the revision."""
    jobs = []
    for n in range(EXECUTIONS):
        space = n % SPACES
        jobs.append({
            "id": "%016x" % (0x1000000000000000 + n),
            "sessionId": "00000000-0000-4000-8000-%012x" % space,
            "turnId": "turn-%d" % (n // SPACES + 1),
            "accountId": "bench-account",
            "title": title_of(n, revision if n == changed else None),
            "status": "completed",
            "categories": [CATEGORIES[space % len(CATEGORIES)], CATEGORIES[(space + 3) % len(CATEGORIES)]],
            "createdAt": "2025-10-01T08:00:00Z",
            "updatedAt": "2025-10-01T09:00:00Z",
            "originalCommission": {"overview": "Look into case %d and say what to do next." % n, "language": "en"},
            "answer": {"text": "A short excerpt of reply %d." % n, "chars": 40},
        })
    return json.dumps({"schema": "lumetra.workspace-view/1", "view": "lumetras", "account": "bench-account",
                       "generatedAt": "2025-10-01T09:00:00Z", "spaces": [], "jobs": jobs}).encode()


# Resolves once `ready()` holds, re-checked on every change of the page; fails after `ms` naming `what`.
WAIT_FOR = """
    const waitFor = (ready, what, ms) => new Promise((resolve, reject) => {
        if (ready()) { resolve(); return; }
        const observer = new MutationObserver(() => {
            if (ready()) { observer.disconnect(); clearTimeout(timer); resolve(); }
        });
        const timer = setTimeout(() => {
            observer.disconnect();
            reject(new Error('timed out waiting for ' + what));
        }, ms);
        observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });"""

# Whether the local window holds the packaged page yet; it opens on a blank one.
PAGE_LOADED = "return document.getElementById('disconnect') !== null;"
PAGE_POLL_SECONDS = 0.05

# Connected, and the snapshot drawn into the hidden overview: the page draws ahead in its first idle moment after
# the snapshot arrives, which is long before anyone can click, so a switch made in that same moment is left out.
CONNECTED = WAIT_FOR + """
    await waitFor(() => !document.getElementById('disconnect').hidden
                     && document.getElementById('status').textContent === ''
                     && document.querySelector('#collection .research-card') !== null,
                  'the page to connect and draw the overview ahead', %d);
    return true;""" % (CONNECT_SECONDS * 1000)

TIMING = """
    const research = document.getElementById('research');
    const explore = document.getElementById('explore');
    const search = %s;
    const draws = [], keystrokes = [];
    const timed = (list, step) => {
        const t = performance.now();
        step();
        void document.body.offsetHeight;
        list.push(performance.now() - t);
    };
    const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    for (let i = 0; i < %d; ++i) {
        // Every switch starts from Explore as drawn and painted; the first is the overview's very first draw.
        explore.click();
        await painted();
        timed(draws, () => research.click());
        const field = document.querySelector('#collection input[type=search]');
        for (let n = 1; n <= search.length; ++n) {
            timed(keystrokes, () => {
                field.value = search.slice(0, n);
                field.dispatchEvent(new Event('input'));
            });
        }
        timed(keystrokes, () => {
            field.value = '';
            field.dispatchEvent(new Event('input'));
        });
    }
    return { draws, keystrokes, cards: document.querySelectorAll('#collection .research-card').length };"""

# "Show all" pressed below the first cards: the press itself (through layout), and until every match shows.
SHOW_ALL = WAIT_FOR + """
    const cards = document.querySelector('#collection .collection-cards');
    const button = cards.lastElementChild;
    if (button.className !== '') throw new Error('no "Show all" button after the cards');
    const matches = Number(button.textContent.replace(/[^0-9]/g, ''));
    const shown = () => cards.querySelectorAll('.research-card').length;
    button.focus();
    const t = performance.now();
    button.click();
    void document.body.offsetHeight;
    const press = performance.now() - t;
    const atPress = shown();
    await waitFor(() => shown() === matches, 'every match to show', %d);
    void document.body.offsetHeight;
    return { press, atPress, matches, all: performance.now() - t };""" % (CONNECT_SECONDS * 1000)


def evaluate(driver, script):
    """Runs a script in the local window; its value, or the page's error as the reason to stop."""
    reply = driver.call(op="eval", window="main", script=script)
    if "error" in reply:
        raise SystemExit(f"the local window failed: {reply['error']}")
    return reply.get("ok")


@contextlib.contextmanager
def signed_in_application():
    """The application, signed in to a workspace of the large view, with its local window connected."""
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
            try:
                driver = Driver(f"{home}/driver.sock")
                # Until the page is there nothing in it can be awaited, so its arrival is polled for.
                deadline = time.monotonic() + CONNECT_SECONDS
                while not driver.run("main", PAGE_LOADED):
                    if time.monotonic() > deadline:
                        raise SystemExit("timed out waiting for the local window's page")
                    time.sleep(PAGE_POLL_SECONDS)
                evaluate(driver, CONNECTED)
                driver.process = process
                yield driver
                driver.call(op="quit")
            finally:
                kill_tree(process)
    finally:
        control("DELETE", "data/view")
        subprocess.run(["secret-tool", "clear", "service", session, "account", ORIGIN], check=False)


# The hosted page in the hidden workspace window has drawn its own list of the same executions.
WORKSPACE_SETTLED = "return document.querySelector('#jobs[aria-busy=\"false\"]') !== null;"
# Its last layout, forced, so none of that page's work is left to run beside the timing.
WORKSPACE_LAID_OUT = "void document.body.offsetHeight; return true;"


def await_workspace_settled(driver):
    """Until the hidden workspace window's hosted page has loaded and laid out its list. That page is the
    service's, not this application's; on two cores its first load of 5,000 executions takes a core for
    seconds, which would otherwise be timed along with the overview."""
    deadline = time.monotonic() + CONNECT_SECONDS
    # Its page may not have started, or may be between pages, so nothing in it can be awaited: it is polled.
    while not driver.run("workspace", WORKSPACE_SETTLED):
        if time.monotonic() > deadline:
            raise SystemExit("timed out waiting for the workspace window's list")
        time.sleep(PAGE_POLL_SECONDS)
    driver.run("workspace", WORKSPACE_LAID_OUT)


# The page's own follow-up work after the last keystroke (collecting garbage, laying out the cards that came
# into view) is over within a few seconds; the CPU is sampled after it.
QUIET_SECONDS = 8
IDLE_SECONDS = 5


def cpu_seconds(pids):
    """User and system time so far of those processes still running."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])
        except (OSError, IndexError, ValueError):
            pass
    return total / os.sysconf("SC_CLK_TCK")


def idle_cpu_percent(process):
    """The application's processes' CPU time once nobody has touched it for a while, in percent of one core."""
    pids = [process.pid] + descendants(process.pid)
    time.sleep(QUIET_SECONDS)
    before, start = cpu_seconds(pids), time.monotonic()
    time.sleep(IDLE_SECONDS)
    return 100 * (cpu_seconds(pids) - before) / (time.monotonic() - start)


def timed_rounds(rounds, settled):
    """The page's timings in a fresh application: at once after it connects, or once the workspace settled and
    then with the CPU the application takes while the overview shows and nobody touches it."""
    with signed_in_application() as driver:
        if settled:
            await_workspace_settled(driver)
        figures = evaluate(driver, TIMING % (json.dumps(SEARCH), rounds))
        if settled:
            figures["idle"] = idle_cpu_percent(driver.process)
            figures["show_all"] = evaluate(driver, SHOW_ALL)
        return figures


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 20
    figures = timed_rounds(rounds, settled=True)
    draws, keystrokes = figures["draws"], figures["keystrokes"]
    worst = max(draws + keystrokes)
    print(f"overview of {EXECUTIONS} executions in {SPACES} spaces ({figures['cards']} cards drawn), "
          f"{rounds} rounds: first draw {draws[0]:.1f} ms; draw median {statistics.median(draws):.1f} ms, "
          f"max {max(draws):.1f} ms; keystroke median {statistics.median(keystrokes):.1f} ms, "
          f"max {max(keystrokes):.1f} ms; worst of all {worst:.1f} ms")
    print_figure("Overview worst draw (switch or keystroke)", LUMETRA, worst, "ms")
    print_figure("Overview first draw", LUMETRA, draws[0], "ms")
    print_figure("Overview switch draw, median", LUMETRA, statistics.median(draws), "ms")
    print_figure("Overview search keystroke, median", LUMETRA, statistics.median(keystrokes), "ms")
    print(f"CPU of all the application's processes while the overview shows, untouched: {figures['idle']:.1f} %")
    print_figure("Overview shown, untouched: CPU of all processes", LUMETRA, figures["idle"], "% of a core")
    show_all = figures["show_all"]
    print(f"\"Show all {show_all['matches']} matches\": the press {show_all['press']:.1f} ms "
          f"({show_all['atPress']} cards), every match shown after {show_all['all']:.1f} ms")
    print_figure("Overview \"Show all\" press, through layout", LUMETRA, show_all["press"], "ms")
    print_figure("Overview \"Show all\", until every match shows", LUMETRA, show_all["all"], "ms")
    # The same rounds while the workspace window's page still loads beside them.
    loading = timed_rounds(rounds, settled=False)
    busy_worst = max(loading["draws"] + loading["keystrokes"])
    print(f"the same while the workspace window's page loads: first draw {loading['draws'][0]:.1f} ms; "
          f"worst of all {busy_worst:.1f} ms")
    print_figure("Overview worst draw while the workspace page loads", LUMETRA, busy_worst, "ms")


if __name__ == "__main__":
    main()
