"""Per-area state that lives until the next /__dev/reset.

State.reset() replaces its documents table with a new one; an area's state is
tied to the table that was current when it was made, so a reset drops it too.
"""

import json
import threading

_lock = threading.Lock()
_areas = {}


def area_state(state, name, factory):
    """The state object of area `name`, made by `factory()` after each reset."""
    epoch = state.documents
    with _lock:
        held = _areas.get(name)
        if held is None or held[0] is not epoch:
            held = (epoch, factory())
            _areas[name] = held
        return held[1]


def json_body(ex):
    """The request body as JSON, or None when it is not."""
    try:
        return json.loads(ex.request.body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None
