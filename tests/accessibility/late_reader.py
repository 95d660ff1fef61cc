#!/usr/bin/python3
"""A screen reader started while Lumetra already runs: the pages must then send it their events, although the
page processes began before it listened. Exits 1, naming what it awaited, when they stay silent.
Usage: late_reader.py LUMETRA_BINARY"""
import os
import subprocess
import sys

import pyatspi
from gi.repository import GLib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bus import EVENT_LIMIT_S, Awaited, Bus, describe, focus_window, key, walk  # noqa: E402
from bus import local_document as document_of  # noqa: E402

WINDOW = "Lumetra Local Tools"
# With nobody listening the bus sends no events to wake on, so the tree is read again at this pace.
TREE_READ_MS = 100


def local_document():
    return document_of(WINDOW)


def shows_first_view():
    document = local_document()
    try:
        return document is not None and any(node.getRole() == pyatspi.ROLE_HEADING
                                             and node.name == "What do you want to do?" for node in walk(document))
    except Exception:
        return False


def wait_unheard(ready, what):
    """Waits for `ready()` while no listener is registered: reads the tree again until it holds or the limit."""
    context = GLib.MainContext.default()
    state = {"expired": False}

    def expire():
        state["expired"] = True
        return False

    limit = GLib.timeout_add(EVENT_LIMIT_S * 1000, expire)
    tick = GLib.timeout_add(TREE_READ_MS, lambda: True)
    try:
        while not ready():
            if state["expired"]:
                raise Awaited(f"awaited {what}")
            context.iteration(True)
    finally:
        GLib.source_remove(tick)
        if not state["expired"]:
            GLib.source_remove(limit)


def inside(accessible, ancestor):
    try:
        node = accessible
        while node is not None:
            if node == ancestor:
                return True
            node = node.parent
    except Exception:
        pass
    return False


def main():
    app = subprocess.Popen([sys.argv[1], "--pair-stdin", "--workbench"], stdin=subprocess.PIPE)
    app.stdin.write(b"dev-session-token\n")
    app.stdin.close()
    status = 0
    try:
        wait_unheard(shows_first_view, "the local window's first view in the accessibility tree")
        focus_window(WINDOW)
        bus = Bus()  # the screen reader starts now
        on_page = bus.wait(
            lambda: bus.focus if bus.focus is not None and inside(bus.focus, local_document()) else None,
            "a focus event from the local page after the screen reader started")
        serial = bus.focus_serial
        key("Tab")
        moved = bus.wait_for_focus_change(serial, f"focus to move on from {describe(on_page)} after Tab")
        if not inside(moved, local_document()) or not moved.name:
            raise Awaited(f"Tab to a named control of the page, not {describe(moved)}")
        print(f"heard the page: {describe(on_page)}, then {describe(moved)}")
    except Awaited as error:
        print(f"FAIL: {error}", flush=True)
        status = 1
    finally:
        key("ctrl+q")
        try:
            app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            print("FAIL: the application did not end after Ctrl+Q", flush=True)
            app.kill()
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
