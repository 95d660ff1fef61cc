"""PDF reports of executions, at the paths the workspace view names."""

from . import data, pdf
from .routing import error_response, route
from .wire import Response

PDF_TYPE = "application/pdf"
_cache = {}


def _report_lines(record):
    lines = [
        ("heading", record["title"]),
        ("body", "Execution %s   Research space %s   Turn %s" % (record["id"], record["sessionId"], record["turnId"])),
        ("body", "Profile %s   Status %s   Categories %s" % (
            record["accountId"], record["status"], ", ".join(record["categories"]))),
        ("heading", "Commission"),
        ("body", record.get("overview") or record.get("description", "")),
    ]
    if "reply" in record:
        lines.append(("heading", "Summary"))
        lines.append(("body", data.excerpt(record["reply"], limit=1200)))
    if "error" in record:
        lines.append(("heading", "Why the execution stopped"))
        lines.append(("body", record["error"]))
        lines.append(("body", "No reply was captured. The commission can be run again once the cause is fixed."))
    lines.append(("body", ""))
    lines.append(("body", "Generated from the captured execution record, %s." % record["updatedAt"]))
    return lines


def report_bytes(record):
    key = record["id"]
    if key not in _cache:
        stamp = "D:" + record["updatedAt"].replace("-", "").replace(":", "").replace("T", "")
        _cache[key] = pdf.render("Lumetra report", _report_lines(record), created=stamp)
    return _cache[key]


def report(ex):
    exec_id, name = ex.params["id"], ex.params["name"]
    replaced = ex.state.document("files/%s/%s" % (exec_id, name))
    if replaced is not None:
        return Response(200, replaced, PDF_TYPE)
    record = data.execution(exec_id)
    if record is None or record.get("report") != name:
        return error_response(404, "no such report")
    return Response(200, report_bytes(record), PDF_TYPE, [
        ("Content-Disposition", 'attachment; filename="%s"' % name),
    ])


# "/files/..." is the path the view names, which the hosted Lumetras page links to.
ROUTES = [
    route("GET", r"/native/files/(?P<id>[^/]+)/(?P<name>[^/]+)", report),
    route("GET", r"/files/(?P<id>[^/]+)/(?P<name>[^/]+)", report),
]
