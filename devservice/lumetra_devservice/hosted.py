"""The hosted pages that the desktop application shows in its workspace window.

Pages are rendered here; their styles and scripts are files under site/, served
from /static/. The Lumetras page fetches its catalogue and opens its live feed
from the page script, so the desktop application can reroute both.
"""

import re

from . import data, web
from .routing import route

_UUID = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\Z")
_ACCOUNT = re.compile(r"[A-Za-z0-9_-]{1,128}\Z")
_VERSION = re.compile(r"[1-9][0-9]{0,9}\Z")


def _signed_in(ex):
    """The account of a valid session, or a reply for a page that needs one."""
    status, account = web.session_of(ex)
    if status == 200:
        return account, None
    if status == 403:
        body = web.appbar(links=False) + (
            '<main class="notice"><h1>No access to this workspace</h1>'
            '<p>This sign-in cannot open the Lumetra workspace. Sign out and sign in with another account.</p>'
            '<p><a class="button" href="/logout">Sign out</a></p></main>')
        return None, web.page("No access · Lumetra", body, status=403)
    return None, web.redirect("/login")


def home(ex):
    return web.redirect("/lumetras")


def lumetras(ex):
    account, refusal = _signed_in(ex)
    if refusal:
        return refusal
    states = "".join('<option value="%s">%s</option>' % (s, s.capitalize())
                     for s in ("completed", "running", "queued", "failed"))
    body = web.appbar(account, current="/lumetras") + (
        '<main class="catalogue">'
        '<div class="page-head"><div><h1>Lumetras</h1>'
        '<p class="lede">Research and engineering commissions in your workspace.</p></div>'
        '<p id="feedStatus" class="feed-status" data-state="idle">Live updates off</p></div>'
        '<form id="filters" class="filters" role="search" autocomplete="off">'
        '<label>Search <input type="search" id="filterText" placeholder="Title, category or question"></label>'
        '<label>Status <select id="filterState"><option value="">All statuses</option>%s</select></label>'
        '<label>Research space <select id="filterSpace"><option value="">All spaces</option></select></label>'
        '</form>'
        '<p id="filterStatus" class="filter-status" role="status" aria-live="polite">Loading lumetras…</p>'
        '<section id="jobs" class="jobs" aria-busy="true" aria-label="Lumetras"></section>'
        '<div id="catalogueProblem" class="notice" hidden></div>'
        '</main>' % states)
    return web.page("Lumetras · Lumetra", body, scripts=("lumetras.js",), body_class="page-lumetras")


def _samples():
    shown = [e for e in data.executions() if e["status"] == "completed"][:3]
    cards = []
    for record in shown:
        cards.append(
            '<article class="sample"><h3>%s</h3><p class="meta">%s</p>'
            '<p class="excerpt">%s</p><button type="button" class="more" aria-expanded="false">Show more</button>'
            '</article>' % (web.escape(record["title"]), web.escape(" · ".join(record["categories"])),
                            web.escape(data.excerpt(record["reply"], limit=600))))
    return "".join(cards)


def guest(ex):
    status, account = web.session_of(ex)
    account = account if status == 200 else None
    if account:
        actions = ('<a class="button" href="/lumetras">Open your Lumetras</a>'
                   '<a href="/guest/draft">Draft a commission</a>')
        welcome = '<p class="signed-in">Signed in as <strong>%s</strong>.</p>' % web.escape(account)
    else:
        actions = ('<a class="button" href="/guest/draft">Draft a commission</a>'
                   '<a href="/login">Sign in</a>')
        welcome = ""
    body = web.appbar(account, current="/guest") + (
        '<main class="guest">'
        '<section class="hero"><h1>Commission research you can check</h1>%s'
        '<p class="lede">A Lumetra is a commission to a research crew: a question, the sources you allow, '
        'and a reply that shows its evidence. Replies end with the next choices you can take.</p>'
        '<p class="actions">%s</p></section>'
        '<section class="samples" aria-labelledby="samples-title">'
        '<h2 id="samples-title">Recent replies in the sample workspace</h2>%s</section>'
        '<section class="how"><h2>How it works</h2><ol>'
        '<li>Describe the question and the material the crew may use.</li>'
        '<li>Pick a research profile; the crew plans evidence, options and a deliverable.</li>'
        '<li>Follow the execution live and keep the PDF report.</li></ol></section>'
        '</main>' % (welcome, actions, _samples()))
    return web.page("Guest · Lumetra", body, scripts=("guest.js",), body_class="page-guest")


def guest_draft(ex):
    status, account = web.session_of(ex)
    account = account if status == 200 else None
    body = web.appbar(account, current="/guest") + (
        '<main class="draft">'
        '<h1>Draft a commission</h1>'
        '<p class="lede">Drafts stay on this device until you sign in and submit them.</p>'
        '<form id="guestDraft" class="draft-form" autocomplete="off">'
        '<label>Title <input id="draftTitle" name="title" maxlength="160" required></label>'
        '<label>Objective <textarea id="draftObjective" name="objective" rows="8" maxlength="50000" required>'
        '</textarea></label>'
        '<p class="hint"><span id="draftCount">0</span> characters</p>'
        '<div class="form-actions"><button type="button" id="draftSave" class="button">Keep draft</button>'
        '<button type="button" id="draftSubmit">Submit for review</button></div>'
        '<p id="draftStatus" class="form-status" role="status"></p>'
        '</form></main>')
    return web.page("Draft · Lumetra", body, scripts=("guest-draft.js",), body_class="page-draft")


def login(ex):
    status, account = web.session_of(ex)
    notice = ""
    if status == 200:
        notice = ('<p class="signed-in">You are signed in as <strong>%s</strong>. '
                  '<a href="/lumetras">Open your Lumetras</a></p>' % web.escape(account))
    body = web.appbar(links=False) + (
        '<main class="signin">'
        '<aside class="desktop-download"><div><strong>Lumetra for Mac</strong>'
        '<span>Keep your Lumetras and your crew in a desktop window.</span></div>'
        '<button type="button" class="dismiss" aria-label="Dismiss">×</button></aside>'
        '<section class="signin-card"><h1>Sign in to Lumetra</h1>%s'
        '<p class="lede">Use the Google account that your workspace knows.</p>'
        '<div class="signin-options">'
        '<a class="button google" href="/auth/google">Continue with Google</a>'
        '<p id="google-signin-note" class="signin-note">You will choose a Google account on the next page.</p>'
        '</div>'
        '<p class="guest-link">New here? <a href="/guest">Look around as a guest</a>.</p>'
        '</section></main>' % notice)
    return web.page("Sign in · Lumetra", body, scripts=("login.js",), body_class="page-login")


def google_start(ex):
    body = web.appbar(links=False) + (
        '<main class="notice"><h1>Continue with Google</h1>'
        '<p>Google sign-in runs in your browser. From the Lumetra desktop application it opens your '
        'browser and brings you back when you are done.</p>'
        '<p><a href="/login">Back to sign-in</a></p></main>')
    return web.page("Google sign-in · Lumetra", body, scripts=("login.js",), body_class="page-google")


def commissions(ex):
    account, refusal = _signed_in(ex)
    if refusal:
        return refusal
    request = ex.request
    request_id, version, profile = (request.query_value(k) for k in ("requestId", "version", "accountId"))
    if request_id is None and version is None and profile is None:
        panel = ('<div class="empty"><h2>No draft selected</h2>'
                 '<p>Drafts saved from Lumetra Desktop open here for review.</p></div>')
        status = 200
    elif (request_id is None or not _UUID.match(request_id) or profile is None or not _ACCOUNT.match(profile)
          or (version is not None and not _VERSION.match(version))):
        panel = ('<div class="empty"><h2>This review link is not valid</h2>'
                 '<p>Open the draft again from Lumetra Desktop.</p></div>')
        status = 400
    else:
        panel = (
            '<article id="review" class="review" data-request-id="%s" data-account-id="%s"%s>'
            '<h2>Draft review</h2><dl>'
            '<dt>Request</dt><dd class="mono">%s</dd>'
            '<dt>Version</dt><dd>%s</dd>'
            '<dt>Research profile</dt><dd>%s</dd>'
            '<dt>State</dt><dd><span class="badge" data-status="queued">Awaiting review</span></dd></dl>'
            '<p class="form-actions"><button type="button" id="copyReviewLink">Copy review link</button>'
            '<a href="/lumetras">Back to Lumetras</a></p>'
            '<p id="reviewStatus" class="form-status" role="status"></p></article>'
            % (web.escape(request_id), web.escape(profile),
               ' data-version="%s"' % web.escape(version) if version else "",
               web.escape(request_id), web.escape(version) if version else "latest", web.escape(profile)))
        status = 200
    body = web.appbar(account, current="/commissions") + (
        '<main class="commissions"><h1>Commissions</h1>%s</main>' % panel)
    return web.page("Commissions · Lumetra", body, scripts=("commissions.js",), status=status,
                    body_class="page-commissions")


def logout(ex):
    # The token itself stays valid: sessions are governed through the control API.
    return web.redirect("/login", status=303, headers=[web.clear_session_cookie()])


def favicon(ex):
    return web.redirect(web.STATIC_PREFIX + "favicon.svg")


ROUTES = [
    route("GET", r"/", home, auth=False),
    route("GET", r"/lumetras", lumetras, auth=False),
    route("GET", r"/guest", guest, auth=False),
    route("GET", r"/guest/draft", guest_draft, auth=False),
    route("GET", r"/login/?", login, auth=False),
    route("GET", r"/auth/google", google_start, auth=False),
    route("GET", r"/commissions", commissions, auth=False),
    route("GET", r"/logout", logout, auth=False),
    route("POST", r"/logout", logout, auth=False),
    route("GET", r"/favicon\.ico", favicon, auth=False),
    route("GET", re.escape(web.STATIC_PREFIX) + r"(?P<name>[^/]+)", web.static_file, auth=False),
]
