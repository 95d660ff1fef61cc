#!/usr/bin/env python3
"""Time from an activity line to the redrawn Lumetras overview, for a workspace of 5,000 executions, in the real
local window.

Run through scripts/with-desktop-env (`make bench` does). The application is started signed in to the large
view of overview.py and shows the overview. Each round changes the title of one execution that a card shows,
then sends one data line on the activity stream the page holds open; the page re-reads the snapshot and redraws.
The line leaves at the wall-clock time this script notes just before it sends it; the page notes, on its own
clock (performance.timeOrigin + performance.now()), when the new title is in the overview and laid out, and
how many cards it drew anew.

The time splits where the snapshot's reply text reaches the page's script: the bridge parses it at once, so the
start of that parse ends the native part (the service read, the snapshot, the message into the page) and begins
the page's own (parsing, finding what changed, redrawing). Each round also notes the longest stretch the page's
event loop did not turn, from a zero-delay timer chain run while the round lasts, and the page's own long-task
entries where the engine reports them. Figures are printed, never asserted."""

import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from overview import (EXECUTIONS, SPACES, WAIT_FOR, control, evaluate, large_view,  # noqa: E402
                      signed_in_application, title_of)
from table import LUMETRA, print_figure  # noqa: E402

ROUNDS = 30
FEED = "/native/api/app-events"
STREAM_SECONDS = 30
REDRAW_SECONDS = 30

# Shows the overview and waits for its cards.
SHOW_OVERVIEW = """
    document.getElementById('research').click();
    await waitFor(() => document.querySelectorAll('#collection .research-card').length > 0,
                  'the overview cards', %d);
    return true;"""

# Notes the start and end of every parse of a large text, on the page's clock; the snapshot's reply is one.
PROBE = """
    if (window.lumetraProbe === undefined) {
        const parse = JSON.parse;
        const probe = { parses: [], longTasks: [], observed: false };
        JSON.parse = function (text, reviver) {
            if (typeof text !== 'string' || text.length < %d) return parse.call(this, text, reviver);
            const start = performance.timeOrigin + performance.now();
            const value = parse.call(this, text, reviver);
            probe.parses.push({ start, end: performance.timeOrigin + performance.now() });
            return value;
        };
        if ((PerformanceObserver.supportedEntryTypes || []).includes('longtask')) {
            probe.observed = true;
            new PerformanceObserver((list) => {
                for (const entry of list.getEntries()) probe.longTasks.push(entry.duration);
            }).observe({ type: 'longtask' });
        }
        window.lumetraProbe = probe;
    }
    return true;"""
LARGE_TEXT = 100_000

# Starts watching for one round's title; `window.lumetraLiveUpdate` is the promise of its outcome.
WATCH = """
    const title = %s;
    const collection = document.getElementById('collection');
    const shown = () => [...collection.querySelectorAll('strong')].some((node) => node.textContent === title);
    const isCard = (node) => node.classList?.contains('research-card') || node.classList?.contains('featured-card');
    let redrawn = 0;
    const count = (records) => {
        for (const record of records) redrawn += [...record.addedNodes].filter(isCard).length;
    };
    const counter = new MutationObserver(count);
    counter.observe(collection, { subtree: true, childList: true });
    const probe = window.lumetraProbe;
    const parsed = probe.parses.length;
    const longTasks = probe.longTasks.length;
    // The longest stretch between two turns of the event loop while the round lasts.
    let longest = 0, last = performance.now(), turning = true;
    const turn = () => {
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        if (turning) setTimeout(turn, 0);
    };
    setTimeout(turn, 0);
    window.lumetraLiveUpdate = waitFor(shown, 'the card titled ' + title, %d).then(() => {
        void document.body.offsetHeight;
        const at = performance.timeOrigin + performance.now();
        // Records of the last mutations may not have reached the callback yet.
        count(counter.takeRecords());
        return new Promise((resolve) => setTimeout(resolve, 0)).then(() => {
            turning = false;
            const parse = probe.parses.slice(parsed).at(-1) ?? null;
            return { at, redrawn, parse, longest, longTasks: probe.longTasks.slice(longTasks) };
        });
    }).finally(() => counter.disconnect());
    return true;"""

# The round's outcome, once the page has drawn it (or the page's own wait failed, naming what it awaited).
OUTCOME = "return await window.lumetraLiveUpdate;"


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def activity_line(revision):
    event = {"type": "execution.updated", "sequence": revision}
    return "data: " + json.dumps(event, separators=(",", ":"))


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else ROUNDS
    wait_ms = REDRAW_SECONDS * 1000
    # The first execution of a space stands for it on its card; space 1 is the first card after the featured one.
    changed = 1
    latencies, redrawn, native, page, parsing, after, longest, long_tasks = [], [], [], [], [], [], [], []
    observed = False
    with signed_in_application() as driver:
        evaluate(driver, WAIT_FOR + SHOW_OVERVIEW % wait_ms)
        observed = evaluate(driver, PROBE % LARGE_TEXT + "\n    return window.lumetraProbe.observed;")
        for revision in range(1, rounds + 1):
            control("PUT", "data/view", large_view(changed, revision))
            evaluate(driver, WAIT_FOR + WATCH % (json.dumps(title_of(changed, revision)), wait_ms))
            body = {"lines": [activity_line(revision), ""], "path": FEED, "waitForStream": STREAM_SECONDS}
            sent = time.time() * 1000
            delivered = control("POST", "events", json.dumps(body).encode())
            if not delivered or delivered.get("delivered", 0) < 1:
                raise SystemExit(f"round {revision}: no activity stream was open to take the line")
            outcome = evaluate(driver, OUTCOME)
            latencies.append(outcome["at"] - sent)
            redrawn.append(outcome["redrawn"])
            longest.append(outcome["longest"])
            long_tasks.extend(outcome["longTasks"])
            parse = outcome["parse"]
            if parse is None:
                raise SystemExit(f"round {revision}: the page parsed no snapshot reply")
            native.append(parse["start"] - sent)
            page.append(outcome["at"] - parse["start"])
            parsing.append(parse["end"] - parse["start"])
            after.append(outcome["at"] - parse["end"])
    median, p99, worst = statistics.median(latencies), percentile(latencies, 0.99), max(latencies)
    print(f"live update of {EXECUTIONS} executions in {SPACES} research spaces, {rounds} rounds, "
          f"activity line to redrawn view: "
          f"median {median:.1f} ms, p99 {p99:.1f} ms, worst {worst:.1f} ms; "
          f"cards drawn anew per update: at most {max(redrawn)}")
    print_figure("Live update, activity line to redrawn view, median", LUMETRA, median, "ms")
    print_figure("Live update, activity line to redrawn view, p99", LUMETRA, p99, "ms")
    print_figure("Live update, activity line to redrawn view, worst", LUMETRA, worst, "ms")
    print_figure("Live update, cards drawn anew per update, most", LUMETRA, max(redrawn), "cards")
    parts = [("native part (line to reply in the page)", native), ("page part (reply to redrawn view)", page),
             ("page: parsing the reply", parsing), ("page: finding what changed and redrawing", after)]
    for name, values in parts:
        print(f"  {name}: median {statistics.median(values):.1f} ms, p99 {percentile(values, 0.99):.1f} ms, "
              f"worst {max(values):.1f} ms")
        print_figure(f"Live update, {name}, median", LUMETRA, statistics.median(values), "ms")
        print_figure(f"Live update, {name}, p99", LUMETRA, percentile(values, 0.99), "ms")
    print(f"  longest stretch without an event-loop turn: {max(longest):.1f} ms; rounds with one over 50 ms: "
          f"{sum(1 for value in longest if value > 50)} of {rounds}")
    print_figure("Live update, longest page task, worst", LUMETRA, max(longest), "ms")
    if observed:
        print(f"  long tasks the engine reported: {len(long_tasks)}, longest "
              f"{max(long_tasks, default=0):.1f} ms")
        print_figure("Live update, long tasks over 50 ms", LUMETRA, len(long_tasks), "tasks")
    else:
        print("  the engine reports no long-task entries; the event-loop figure stands for them")


if __name__ == "__main__":
    main()
