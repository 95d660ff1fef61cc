#!/usr/bin/python3
"""Uses the local window by keyboard through the accessibility bus, as a screen reader user does: every view is
opened, walked with Tab and Shift+Tab, and its actions taken, and what the bus carries is checked. Prints one line
per finding and a count table; exits 1 when anything is wrong. Usage: keyboard_walk.py LUMETRA_BINARY"""
import os
import subprocess
import sys

import pyatspi
from gi.repository import Atspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bus import (Awaited, Bus, describe, find_application, focus_window, has, is_control, is_enabled, key,  # noqa: E402
                 text_of, walk)
from bus import local_document as document_of  # noqa: E402

# The local window's title ends with this; the view shown comes before it.
WINDOW = "Lumetra Local Tools"
# The hosted window, and the links the desktop adds to its pages.
HOSTED_WINDOW = "Lumetra"
DESKTOP_LINKS = ("Explore", "Crew Chat", "Governor")
# The same window while it shows the Library, which titles it itself.
LIBRARY_WINDOW = "Docs \u00b7 Lumetra Business"
VIEWS = ["Lumetras", "Explore", "Methods", "Business", "Private Room", "Governor"]
# Tab presses a walk may take before it must have wrapped.
WALK_LIMIT = 400
# A Tab that moves focus nowhere is a trap; this bounds the wait that says so.
TAB_LIMIT_S = 5

bus = Bus()
findings = []
counts = {}


def finding(text):
    findings.append(text)
    print(f"FAIL: {text}", flush=True)


def identity(accessible):
    return getattr(accessible, "path", None) or id(accessible)


def role_name(role):
    return Atspi.role_get_name(role)


def where(accessible):
    """The object's ancestors, nearest first, as a finding names them."""
    chain = []
    try:
        parent = accessible.parent
        while parent is not None and len(chain) < 6:
            chain.append(describe(parent))
            parent = parent.parent
    except Exception:
        pass
    return "in " + " < ".join(chain) if chain else "outside any window"


def local_document():
    return document_of(WINDOW) or document_of(LIBRARY_WINDOW)


def find(document, role, name):
    for node in walk(document):
        try:
            if node.getRole() == role and node.name == name and has(node, pyatspi.STATE_VISIBLE):
                return node
        except Exception:
            continue
    return None


def wait_find(role, name, what=None):
    return bus.wait(lambda: find(local_document(), role, name), what or f"{role_name(role)} {name!r}")


def focused_now():
    """The object holding focus, if the last one focused still does."""
    if bus.focus is not None and has(bus.focus, pyatspi.STATE_FOCUSED) and not has(bus.focus, pyatspi.STATE_DEFUNCT):
        return bus.focus
    return None


# What holds a page rather than being one of its objects: focus there leaves a screen reader on no control.
CONTAINERS = (pyatspi.ROLE_DOCUMENT_WEB, pyatspi.ROLE_FILLER, pyatspi.ROLE_SCROLL_PANE)


def named_focus():
    current = focused_now()
    if current is None or current.getRole() in CONTAINERS or not current.name:
        return None
    return current


def focus_is_named(after):
    # The focus event may follow what the action shows; it is awaited, bounded as a Tab press is.
    try:
        bus.wait(named_focus, f"a named object focused after {after}", TAB_LIMIT_S)
    except Awaited:
        current = focused_now()
        finding(f"focus fell to {describe(current)} after {after}")
        counts["focus lost"] = counts.get("focus lost", 0) + 1
        return False
    return True


def put_focus(accessible):
    """Moves focus as a screen reader's object navigation does, then waits until the page reports it."""
    serial = bus.focus_serial
    accessible.queryComponent().grabFocus()
    bus.wait(lambda: bus.focus_serial > serial and identity(bus.focus) == identity(accessible),
             f"focus on {describe(accessible)}")


def press(accessible, keyname="Return"):
    put_focus(accessible)
    key(keyname)


def controls_of(document):
    return [node for node in walk(document) if is_control(node) and is_enabled(node)]


def count_unnamed(view, document):
    unnamed = [describe(node) for node in controls_of(document) if not (node.name or "").strip()]
    counts[f"unnamed controls: {view}"] = len(unnamed)
    names = [node.name for node in controls_of(document) if (node.name or "").strip()]
    counts[f"controls sharing a name: {view}"] = len(names) - len(set(names))
    for item in unnamed:
        finding(f"{view}: a control without a name: {item}")


def attributes_of(accessible):
    try:
        return dict(item.split(":", 1) for item in accessible.getAttributes() if ":" in item)
    except Exception:
        return {}


def value_of(accessible):
    """What a screen reader reads as the control's value: a field's text, a chooser's chosen entry."""
    role = accessible.getRole()
    if role in (pyatspi.ROLE_ENTRY, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT):
        return text_of(accessible).strip()
    if role == pyatspi.ROLE_COMBO_BOX:
        for node in walk(accessible):
            if has(node, pyatspi.STATE_SELECTED):
                return (node.name or "").strip()
    return ""


def tally(name, amount=1):
    counts[name] = counts.get(name, 0) + amount


def check_structure(view, document):
    """Reads the view as a screen reader's structure keys do: headings in order, lists as lists, choosers with
    their entries, names that do not repeat the value, nothing invalid before the user has typed."""
    previous, last = 0, None
    tally(f"heading jumps: {view}", 0)
    tally(f"lists: {view}", 0)
    for node in walk(document):
        if not has(node, pyatspi.STATE_VISIBLE):
            continue
        role = node.getRole()
        attributes = attributes_of(node)
        if role == pyatspi.ROLE_HEADING:
            level = int(attributes.get("level", "0"))
            if level > previous + 1:
                finding(f"{view}: heading level {level} {node.name!r} follows level {previous}")
                tally(f"heading jumps: {view}")
            if level == 1 and previous > 0:
                finding(f"{view}: a second level 1 heading {node.name!r}")
                tally(f"heading jumps: {view}")
            if last is not None and node.name == last:
                finding(f"{view}: heading {node.name!r} repeats the heading before it")
                tally(f"heading jumps: {view}")
            previous, last = level, node.name
        if attributes.get("tag") in ("ul", "ol"):
            if role == pyatspi.ROLE_LIST:
                tally(f"lists: {view}")
            else:
                finding(f"{view}: a {attributes['tag']} list is exposed as {describe(node)} ({where(node)})")
                tally("lists not exposed as lists")
        if not is_control(node):
            continue
        value = value_of(node)
        if value and value in (node.name or ""):
            finding(f"{view}: {describe(node)} repeats its value {value!r} in its name")
            tally("names repeating their value")
        if has(node, pyatspi.STATE_INVALID_ENTRY) and not value:
            finding(f"{view}: {describe(node)} is invalid before anything is typed")
            tally("fields invalid before input")
        if role == pyatspi.ROLE_COMBO_BOX and not value and is_enabled(node):
            finding(f"{view}: {describe(node)} shows no chosen entry")
            tally("choosers without a value")


def tab_walk(view, backwards=False):
    """Tabs from the current focus until it comes back, checking each stop is named; then compares the stops
    with every control the view shows."""
    direction = "Shift+Tab" if backwards else "Tab"
    if not backwards:
        check_structure(view, local_document())
    start = focused_now()
    # From nothing (focus was lost) the first press must still land somewhere; a heading focused by script is out
    # of the Tab order, so the walk closes on the first stop after it.
    if start is None or not has(start, pyatspi.STATE_FOCUSABLE) or start.getRole() == pyatspi.ROLE_HEADING:
        serial = bus.focus_serial
        key("shift+Tab" if backwards else "Tab")
        try:
            start = bus.wait_for_focus_change(serial, f"focus on {direction} from {describe(start)}")
        except Awaited:
            finding(f"{view}: {direction} trap: {direction} from {describe(start)} focused nothing")
            return
    seen = [identity(start)]
    names = {}
    for step in range(1, WALK_LIMIT + 1):
        serial = bus.focus_serial
        key("shift+Tab" if backwards else "Tab")
        try:
            bus.wait(lambda: bus.focus_serial > serial, f"focus to move on {direction} #{step}", TAB_LIMIT_S)
        except Awaited:
            finding(f"{view}: {direction} trap: {direction} #{step} after {describe(bus.focus)} focused nothing")
            put_focus(start)
            return
        current = bus.focus
        if current.getRole() == pyatspi.ROLE_UNKNOWN:
            finding(f"{view}: {direction} #{step} focused {describe(current)}, which has no role ({where(current)})")
        if not (current.name or "").strip():
            finding(f"{view}: {direction} #{step} focused {describe(current)}, which has no name ({where(current)})")
        if identity(current) == seen[0]:
            break
        seen.append(identity(current))
        names[identity(current)] = describe(current)
    else:
        finding(f"{view}: {direction} did not come back to {describe(start)} after {WALK_LIMIT} presses")
        return
    missed = [describe(node) for node in controls_of(local_document())
              if identity(node) not in set(seen) and not unchecked_radio(node)]
    for item in missed:
        finding(f"{view}: {direction} never reached {item}")
    counts[f"{direction} stops: {view}"] = len(seen)


def unchecked_radio(accessible):
    """A radio button the arrow keys reach from its group's one Tab stop, the checked radio."""
    return accessible.getRole() == pyatspi.ROLE_RADIO_BUTTON and not has(accessible, pyatspi.STATE_CHECKED)


def control(name, role=pyatspi.ROLE_PUSH_BUTTON, starts=False):
    """The named control of the local window, once it shows and can be used."""
    def ready():
        for node in walk(local_document()):
            try:
                roles = role if isinstance(role, tuple) else (role,)
                if node.getRole() not in roles or not has(node, pyatspi.STATE_VISIBLE) or not is_enabled(node):
                    continue
                if node.name == name or (starts and name in node.name):
                    return node
            except Exception:
                continue
        return None
    return bus.wait(ready, f"{name!r} usable")


def expect_heard(view, says, heard_from, after):
    """A message containing `says` must reach the bus after event `heard_from`; it is counted either way."""
    counts["messages awaited"] = counts.get("messages awaited", 0) + 1
    try:
        bus.wait(lambda: bus.said(heard_from, lambda text: says in text), f"a message with {says!r}", 10)
        counts["messages heard"] = counts.get("messages heard", 0) + 1
    except Awaited:
        finding(f"{view}: no screen reader event said {says!r} after {after}")


def act(view, name, role=pyatspi.ROLE_PUSH_BUTTON, starts=False, done=None, says=None):
    """Presses a control by keyboard; waits for `done` (what the action shows), checks where focus is and, with
    `says`, that a screen reader hears a message containing it."""
    heard_from = len(bus.spoken)
    press(control(name, role, starts))
    if callable(done):
        bus.wait(done, f"what {name!r} does")
    elif done is not None:
        bus.wait(lambda: find(local_document(), *done), f"{describe_target(done)} after {name!r}")
    if says is not None:
        expect_heard(view, says, heard_from, repr(name))
    focus_is_named(f"{name!r} in {view}")


def describe_target(target):
    return f"{role_name(target[0])} {target[1]!r}"


EDITABLE = (pyatspi.ROLE_ENTRY, pyatspi.ROLE_TEXT)


def type_into(name, text, role=EDITABLE):
    put_focus(control(name, role))
    subprocess.run(["xdotool", "type", "--delay", "0", text], check=True)


DRIFT = "Why reefer loggers drift after nine months"
CATEGORY = "Filter by category"


def checked_category():
    group = find(local_document(), pyatspi.ROLE_PANEL, CATEGORY)
    radios = [node for node in walk(group) if node.getRole() == pyatspi.ROLE_RADIO_BUTTON] if group else []
    return radios, next((node.name for node in radios if has(node, pyatspi.STATE_CHECKED)), None)


def choose_category():
    """The category filter offers its entries and says the chosen one; an arrow key chooses the next, and what it
    leaves is read out."""
    radios, checked = checked_category()
    counts["category filter entries"] = len(radios)
    if len(radios) < 2 or checked != "All categories":
        finding(f"Lumetras: {CATEGORY!r} offers {len(radios)} entries with {checked!r} chosen")
        return
    heard_from = len(bus.spoken)
    put_focus(control("All categories", pyatspi.ROLE_RADIO_BUTTON))
    key("Down")
    bus.wait(lambda: checked_category()[1] == radios[1].name, f"{radios[1].name!r} chosen by the Down key")
    expect_heard("Lumetras", " research spaces match", heard_from, f"choosing {radios[1].name!r}")
    focus_is_named(f"choosing {radios[1].name!r}")
    key("Up")
    bus.wait(lambda: checked_category()[1] == "All categories", "'All categories' chosen again by the Up key")


def lumetras_actions():
    choose_category()
    search_for_nothing("Lumetras", "Search lumetras", "No matching Lumetras.")
    act("Lumetras", DRIFT, starts=True, done=(pyatspi.ROLE_HEADING, DRIFT))
    act("Lumetras", "Save report PDF", says="Downloads")
    tab_walk("Lumetras detail")
    act("Lumetras", "\u2190 All Lumetras", done=(pyatspi.ROLE_HEADING, "Lumetras"))
    tab_walk("Lumetras after \u2190 All Lumetras")
    act("Lumetras", DRIFT, starts=True, done=(pyatspi.ROLE_HEADING, DRIFT))
    act("Lumetras", "Explore the next move", done=(pyatspi.ROLE_HEADING, DRIFT))
    tab_walk("Explore after Explore the next move")
    act("Explore", "Design the next commission", done=(pyatspi.ROLE_HEADING, "Commission draft"))
    tab_walk("Explore composer")


def search_for_nothing(view, field, message):
    """Types a search that matches nothing; the line saying so must be heard."""
    heard_from = len(bus.spoken)
    put_focus(control(field, EDITABLE))
    subprocess.run(["xdotool", "type", "--delay", "0", "zzzq"], check=True)
    expect_heard(view, message, heard_from, "a search that matches nothing")
    for _ in "zzzq":
        key("BackSpace")


def methods_actions():
    search_for_nothing("Methods", "Search methods", "No matching methods.")


def private_room_actions():
    put_focus(control("Message ", EDITABLE, starts=True))
    subprocess.run(["xdotool", "type", "--delay", "0", "Where do we stand?"], check=True)
    act("Private Room", "Send to ", starts=True, says="")


def governor_actions():
    act("Governor", "Find Governor servers", says=" matching offers checked at ")
    act("Governor", "Check both endpoints", says="")


ACTIONS = {"Lumetras": lumetras_actions, "Methods": methods_actions, "Private Room": private_room_actions, "Governor": governor_actions}


def check_menu_bar():
    """Every menu and item of the local window's menu bar has its letter (Alt+letter) and says its keys."""
    application = find_application()
    frame = next(child for child in (application.getChildAtIndex(i) for i in range(application.childCount))
                 if child is not None and child.name.endswith(WINDOW))
    bar = next(node for node in walk(frame) if node.getRole() == pyatspi.ROLE_MENU_BAR)
    shortcuts = 0
    for node in walk(bar):
        if node.getRole() not in (pyatspi.ROLE_MENU, pyatspi.ROLE_MENU_ITEM):
            continue
        try:
            binding = node.queryAction().getKeyBinding(0)
        except Exception:
            binding = ""
        mnemonic, _, accelerator = (binding.split(";") + ["", "", ""])[:3]
        if not mnemonic:
            finding(f"menu bar: {describe(node)} has no mnemonic")
        if accelerator:
            shortcuts += 1
    counts["menu items that say their keys"] = shortcuts


def headings_of(document):
    """The headings of the page, once its reading pane shows a document (the page's, the pane's, the document's)."""
    names = [node.name for node in walk(document) if node.getRole() == pyatspi.ROLE_HEADING]
    return names if "Select a document" not in names else []


def visit_library():
    """The Library page, from the workspace's link and back by its own."""
    try:
        act("Library", "Library", pyatspi.ROLE_LINK, done=(pyatspi.ROLE_HEADING, "Docs"))
        bus.wait(lambda: len(headings_of(local_document())) > 2, "a document's own headings under the reading pane")
        tab_walk("Library")
        tab_walk("Library", backwards=True)
        # Its way home comes back to the view left for it.
        act("Library", "Lumetra Home", pyatspi.ROLE_LINK, done=(pyatspi.ROLE_HEADING, VIEWS[-1]))
    except Awaited as error:
        finding(f"Library: {error}")


def hosted_document():
    application = find_application()
    for frame in (application.getChildAtIndex(i) for i in range(application.childCount)):
        if frame is not None and frame.name == HOSTED_WINDOW:
            return next((node for node in walk(frame) if node.getRole() == pyatspi.ROLE_DOCUMENT_WEB), None)
    return None


def in_document(accessible, document):
    try:
        node = accessible
        while node is not None:
            if identity(node) == identity(document):
                return True
            node = node.parent
    except Exception:
        pass
    return False


def focus_in_page(after, document):
    """Focus must come to a named object of the page `document()` gives, not stay on the menu or the view."""
    def ready():
        current = named_focus()
        return current is not None and in_document(current, document())
    try:
        bus.wait(ready, f"a named object of the page focused after {after}", TAB_LIMIT_S)
    except Awaited:
        finding(f"focus fell to {describe(focused_now())} after {after}")
        tally("focus lost")


def menu_round_trips():
    """Escape from the menu bar and a switch of window through the menu leave focus on a named object of the page
    shown; the hosted window names each of the desktop's links once."""
    serial = bus.focus_serial
    key("F10")
    bus.wait(lambda: bus.focus_serial > serial and bus.focus.getRole() in (pyatspi.ROLE_MENU, pyatspi.ROLE_MENU_ITEM),
             "the menu bar focused by F10")
    key("Escape")
    focus_in_page("Escape from the menu bar", local_document)
    # Lumetras, in the application's menu, shows the hosted window; the display server (here xdotool, as there is
    # no window manager) gives it the keyboard.
    key("alt+l")
    bus.wait(lambda: bus.focus is not None and bus.focus.getRole() == pyatspi.ROLE_MENU_ITEM, "the Lumetra menu open")
    key("l")
    hosted = bus.wait(lambda: find(hosted_document(), pyatspi.ROLE_HEADING, "Lumetras") and hosted_document(),
                      "the hosted window showing its Lumetras page")
    focus_window(f"^{HOSTED_WINDOW}")
    focus_in_page("switching to the hosted window through the menu", hosted_document)
    links = [node.name for node in walk(hosted) if node.getRole() == pyatspi.ROLE_LINK and is_control(node)]
    for name in DESKTOP_LINKS:
        if links.count(name) != 1:
            finding(f"hosted window: the link {name!r} is exposed {links.count(name)} times")
            tally("desktop links exposed twice")
    # Local Tools brings the local window back.
    key("alt+l")
    bus.wait(lambda: bus.focus is not None and bus.focus.getRole() == pyatspi.ROLE_MENU_ITEM, "the Lumetra menu open")
    key("o")
    focus_window(WINDOW)
    focus_in_page("switching back to the local window through the menu", local_document)


def open_view(name):
    document = local_document()
    nav = find(document, pyatspi.ROLE_TOGGLE_BUTTON, name)
    if nav is None:
        raise Awaited(f"the view button {name!r}")
    press(nav)
    bus.wait(lambda: has(nav, pyatspi.STATE_PRESSED), f"the view button {name!r} pressed")
    return local_document()


def main():
    binary = sys.argv[1]
    app = subprocess.Popen([binary, "--pair-stdin", "--workbench"], stdin=subprocess.PIPE)
    app.stdin.write(b"dev-session-token\n")
    app.stdin.close()
    try:
        wait_find(pyatspi.ROLE_HEADING, "What do you want to do?", "the local window's first view on the bus")
        focus_window(WINDOW)
        current = focused_now() or next((n for n in walk(local_document()) if has(n, pyatspi.STATE_FOCUSED)), None)
        if current is None or current.getRole() == pyatspi.ROLE_DOCUMENT_WEB:
            finding(f"at start focus is on {describe(current)}, not on the first control")
        check_menu_bar()
        for view in VIEWS:
            document = open_view(view)
            count_unnamed(view, document)
            focus_is_named(f"opening {view}")
            tab_walk(view)
            tab_walk(view, backwards=True)
            if view in ACTIONS:
                try:
                    ACTIONS[view]()
                except Awaited as error:
                    finding(f"{view}: {error}")
        visit_library()
        try:
            menu_round_trips()
        except Awaited as error:
            finding(f"menu: {error}")
        disconnect = control("Disconnect")
        press(disconnect)
        focus_is_named("'Disconnect' in the frame")
        # The dialog asks first; its own Disconnect confirms.
        confirm = bus.wait(lambda: next((node for node in walk(local_document())
                                         if node.getRole() == pyatspi.ROLE_PUSH_BUTTON and node.name == "Disconnect"
                                         and identity(node) != identity(disconnect)
                                         and has(node, pyatspi.STATE_VISIBLE)), None),
                           "the Disconnect of the dialog that asks")
        press(confirm)
        bus.wait(lambda: not has(disconnect, pyatspi.STATE_VISIBLE), "the frame disconnected")
        focus_is_named("confirming Disconnect")
    finally:
        key("ctrl+q")
        try:
            app.wait(timeout=30)
        except subprocess.TimeoutExpired:
            finding("the application did not end after Ctrl+Q")
            app.kill()
    print("== counts")
    for name, value in counts.items():
        print(f"{name}: {value}")
    print(f"messages that reached the bus: {len(bus.spoken)}")
    for kind, text, source in bus.spoken:
        print(f"  {kind}: {text!r} ({source})")
    print(f"== {len(findings)} findings")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
