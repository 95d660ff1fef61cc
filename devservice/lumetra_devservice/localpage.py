"""The local business page, served over plain HTTP on 127.0.0.1 (--business-port).

In production a separate local tool serves it; the desktop application only shows
"http://127.0.0.1:8780/business" in its workspace window.
"""

import datetime
import re

from . import data, web
from .routing import route

_STATE_LABELS = {"in-progress": "In progress", "in-review": "In review", "blocked": "Blocked", "done": "Done"}


def _task_rows():
    rows = []
    for task in data.BUSINESS_TASKS:
        note = task.get("blockedBy")
        rows.append(
            '<tr data-state="%s"><td class="mono">%s</td><td>%s%s</td><td><span class="badge" data-state="%s">%s'
            '</span></td><td>%s</td><td>%s</td><td><time datetime="%s">%s</time></td></tr>' % (
                web.escape(task["state"]), web.escape(task["id"]), web.escape(task["title"]),
                '<div class="note">%s</div>' % web.escape(note) if note else "",
                web.escape(task["state"]), web.escape(_STATE_LABELS.get(task["state"], task["state"])),
                web.escape(task["owner"]), web.escape(task["priority"]), web.escape(task["due"]),
                web.escape(task["due"])))
    return "".join(rows)


def _tiles():
    counts = {}
    for task in data.BUSINESS_TASKS:
        counts[task["state"]] = counts.get(task["state"], 0) + 1
    return "".join(
        '<button type="button" class="tile" data-filter="%s" aria-pressed="false"><span class="count">%d</span>'
        '<span class="label">%s</span></button>' % (state, counts.get(state, 0), label)
        for state, label in _STATE_LABELS.items())


def _reference():
    record = data.business_reference()
    items = "".join(
        '<li><span class="title">%s</span><time datetime="%s">%s</time></li>'
        % (web.escape(p["title"]), web.escape(p["updatedAt"]), web.escape(p["updatedAt"][:10]))
        for p in record["reference"]["pages"])
    return ('<section class="panel"><h2>%s</h2><p class="meta">Revision %d, published %s</p><ul class="pages">%s'
            '</ul></section>' % (web.escape(record["reference"]["title"]), record["revision"],
                                 web.escape(record["publishedAt"][:10]), items))


def business(ex):
    observed = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
    body = (
        '<header class="bar"><span class="name">Northwind Cold Logistics</span>'
        '<span class="where">Local business tools</span></header>'
        '<main class="business">'
        '<div class="head"><h1>Business status</h1>'
        '<p class="observed">Task index read <time id="observedAt" datetime="%s">%s</time></p></div>'
        '<section class="tiles" aria-label="Tasks by state">%s</section>'
        '<section class="panel"><h2>Tasks</h2><table id="tasks"><thead><tr><th>Task</th><th>Title</th>'
        '<th>State</th><th>Owner</th><th>Priority</th><th>Due</th></tr></thead><tbody>%s</tbody></table>'
        '<p id="taskFilter" class="meta" role="status"></p></section>%s'
        '</main>' % (observed, observed, _tiles(), _task_rows(), _reference()))
    return web.page("Business · Northwind", body, scripts=("business.js",), styles=("business.css",),
                    body_class="page-business")


def home(ex):
    return web.redirect("/business")


ROUTES = [
    route("GET", r"/", home, auth=False),
    route("GET", r"/business/?", business, auth=False),
    route("GET", re.escape(web.STATIC_PREFIX) + r"(?P<name>[^/]+)", web.static_file, auth=False),
]
