"""Captured replies of completed executions ("exact results")."""

from . import data
from .routing import JSON_TYPE, error_response, json_response, route
from .wire import Response

SCHEMA = "lumetra.exact-results/1"
DEFAULT_MAX_CHARS = 50000


def result(ex):
    exec_id = ex.params["id"]
    replaced = ex.state.document("results/" + exec_id)
    if replaced is not None:
        return Response(200, replaced, JSON_TYPE)
    record = data.execution(exec_id)
    if record is None:
        return error_response(404, "unknown execution")

    request = ex.request
    for key in ("sessionId", "turnId", "accountId"):
        if request.query_value(key) != record[key]:
            return error_response(400, "%s does not name this execution" % key)
    kind = request.query_value("kind")
    if kind != "final":
        return error_response(400, "only the final reply is kept")
    max_chars = request.query_value("maxChars")
    if max_chars is None:
        limit = DEFAULT_MAX_CHARS
    elif max_chars.isdigit() and int(max_chars) > 0:
        limit = int(max_chars)
    else:
        return error_response(400, "maxChars must be a positive integer")

    full = record.get("reply")
    document = {
        "schema": SCHEMA,
        "kind": "final",
        "id": record["id"],
        "sessionId": record["sessionId"],
        "turnId": record["turnId"],
        "accountId": record["accountId"],
        "status": record["status"],
        "title": record["title"],
        "completedAt": record["updatedAt"] if full is not None else None,
        "maxChars": limit,
    }
    if full is None:
        # Nothing final yet (or the run failed): the identities still match.
        document.update({"available": False, "textTruncated": False, "text": "", "textChars": 0})
    else:
        # Python string length counts Unicode scalar values, as the client does.
        document.update({
            "available": True,
            "textTruncated": len(full) > limit,
            "textChars": len(full),
            "text": full[:limit],
        })
    return json_response(document)


ROUTES = [
    route("GET", r"/api/result/(?P<id>[^/]+)", result),
]
