"""The workspace view behind the Lumetras list."""

import datetime

from . import data
from .routing import JSON_TYPE, json_response, route
from .wire import Response


def view(ex):
    # A test may replace the view for one account or for everyone.
    replaced = ex.state.document("view@" + ex.account, "view")
    if replaced is not None:
        return Response(200, replaced, JSON_TYPE)
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    return json_response(data.view_document(ex.account, now))


# The hosted Lumetras page asks for the catalogue without "/native"; same data, same session rule.
ROUTES = [
    route("GET", r"/native/api/view/lumetras", view),
    route("GET", r"/api/view/lumetras", view),
]
