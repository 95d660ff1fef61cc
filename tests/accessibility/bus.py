"""The accessibility bus as a screen reader meets it: the events it hears, the keys it sends and the tree it reads.
Every wait waits for one exact thing and raises naming it."""
import subprocess

import pyatspi
from gi.repository import GLib

# Roles a user operates; each needs a name.
CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_LINK, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT,
    pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER, pyatspi.ROLE_LIST_BOX, pyatspi.ROLE_PAGE_TAB,
    pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_TEXT,
}
# How long one awaited event may take before the wait fails (a bound for failure, never a pause).
EVENT_LIMIT_S = 20


class Awaited(AssertionError):
    pass


def describe(accessible):
    if accessible is None:
        return "nothing"
    try:
        return f"{accessible.getRoleName()} {accessible.name!r}"
    except Exception:  # a defunct object answers with D-Bus errors
        return "a removed object"


def states(accessible):
    try:
        return accessible.getState()
    except Exception:
        return None


def has(accessible, state):
    found = states(accessible)
    return found is not None and found.contains(state)


def walk(accessible):
    """Every object under `accessible`, depth first, in document order."""
    try:
        count = accessible.childCount
    except Exception:
        return
    for index in range(count):
        try:
            child = accessible.getChildAtIndex(index)
        except Exception:
            continue
        if child is None:
            continue
        yield child
        yield from walk(child)


def is_control(accessible):
    try:
        role = accessible.getRole()
    except Exception:
        return False
    if role not in CONTROL_ROLES:
        return False
    if role == pyatspi.ROLE_TEXT and not has(accessible, pyatspi.STATE_EDITABLE):
        return False
    return has(accessible, pyatspi.STATE_FOCUSABLE) and has(accessible, pyatspi.STATE_VISIBLE)


def is_enabled(accessible):
    return has(accessible, pyatspi.STATE_ENABLED) or has(accessible, pyatspi.STATE_SENSITIVE)


class Bus:
    """Listens before the application starts: WebKit's pages send events only to listeners present when they
    begin."""

    EVENTS = (
        "object:state-changed:focused",
        "object:text-changed:insert",
        "object:text-changed:delete",
        "object:announcement",
        "object:children-changed:add",
    )

    def __init__(self):
        self.focus = None
        self.focus_serial = 0
        self.spoken = []  # (kind, text, source description) of every event a screen reader reads out
        self.events = 0
        for kind in self.EVENTS:
            pyatspi.Registry.registerEventListener(self._heard, kind)

    def _heard(self, event):
        self.events += 1
        kind = event.type
        if kind.startswith("object:state-changed:focused"):
            if event.detail1:
                self.focus = event.source
                self.focus_serial += 1
            return
        if kind.startswith("object:announcement"):
            self.spoken.append(("announcement", str(event.any_data), describe(event.source)))
            return
        if kind.startswith("object:text-changed:insert"):
            live = live_of(event.source)
            if live not in (None, "off"):
                self.spoken.append((f"live {live}", str(event.any_data), describe(event.source)))
            return
        if kind.startswith("object:children-changed:add"):
            live = live_of(event.source)
            if live not in (None, "off") and event.any_data is not None:
                self.spoken.append((f"live {live}", text_of(event.any_data), describe(event.source)))

    def pump(self):
        context = GLib.MainContext.default()
        while context.pending():
            context.iteration(False)

    def wait(self, ready, what, limit=EVENT_LIMIT_S):
        """Delivers bus events until `ready()` holds; raises naming `what` when it has not after `limit`."""
        context = GLib.MainContext.default()
        expired = [False]

        def expire():
            expired[0] = True
            return False

        timer = GLib.timeout_add(int(limit * 1000), expire)
        try:
            while True:
                self.pump()
                result = ready()
                if result:
                    return result
                if expired[0]:
                    raise Awaited(f"awaited {what}")
                context.iteration(True)
        finally:
            if not expired[0]:
                GLib.source_remove(timer)

    def wait_for_focus_change(self, serial, what):
        self.wait(lambda: self.focus_serial > serial, what)
        return self.focus

    def said(self, start, matches):
        return [text for (_, text, _) in self.spoken[start:] if matches(text)]


def live_of(accessible):
    try:
        attributes = dict(item.split(":", 1) for item in accessible.getAttributes() if ":" in item)
    except Exception:
        return None
    return attributes.get("container-live") or attributes.get("live")


def text_of(accessible):
    try:
        text = accessible.queryText()
        return text.getText(0, text.characterCount)
    except Exception:
        try:
            return accessible.name
        except Exception:
            return ""


def key(name):
    """A key as the keyboard types it (X test extension) into the window that has the input focus."""
    subprocess.run(["xdotool", "key", "--clearmodifiers", name], check=True)


def focus_window(title_end):
    """Gives the keyboard to the window whose title ends with `title_end` (there is no window manager to)."""
    try:
        # Only a shown window: GTK's own hidden windows carry the application's name too.
        subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"{title_end}$", "windowfocus",
                        "--sync"],
                       check=True, stdout=subprocess.DEVNULL, timeout=EVENT_LIMIT_S)
    except subprocess.TimeoutExpired as error:
        raise Awaited(f"awaited an X window titled ... {title_end}") from error


APPLICATION = "app.lumetra.desktop"


def find_application():
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is not None and application.name == APPLICATION:
            return application
    return None


def local_document(window_title_end):
    """The web document of the window whose title ends with `window_title_end`, or None; also None while a page
    process that has just ended still answers for it with D-Bus errors."""
    try:
        application = find_application()
        if application is None:
            return None
        for frame in (application.getChildAtIndex(i) for i in range(application.childCount)):
            if frame is not None and frame.name.endswith(window_title_end):
                for node in walk(frame):
                    if node.getRole() == pyatspi.ROLE_DOCUMENT_WEB:
                        return node
    except Exception:
        return None
    return None
