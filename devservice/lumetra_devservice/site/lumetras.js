// The Lumetras catalogue: reads the workspace view, renders one card per
// execution, filters them, and re-reads the view when the live feed reports a change.
"use strict";

// Published before the feed opens, so a host (the desktop application) can adapt it.
window.LumetraEvents = EventSource;

(function () {
  const jobsEl = document.getElementById("jobs");
  const statusEl = document.getElementById("filterStatus");
  const feedEl = document.getElementById("feedStatus");
  const problemEl = document.getElementById("catalogueProblem");
  const textInput = document.getElementById("filterText");
  const stateSelect = document.getElementById("filterState");
  const spaceSelect = document.getElementById("filterSpace");
  const wanted = new URLSearchParams(location.search);

  let jobs = [];
  let spaces = new Map();
  let feed = null;
  let reloadTimer = 0;
  let loading = false;
  let again = false;

  const STATUS_LABELS = { completed: "Completed", running: "Running", queued: "Queued", failed: "Failed" };
  const STAGE_LABELS = {
    evidence: "Gathering evidence", options: "Comparing options", make: "Producing the deliverable",
    verify: "Verifying the result", return: "Returning the result",
  };
  const FEED_RETRY_MAX = 30000;
  let feedRetry = 1000;

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function when(iso) {
    const date = new Date(iso);
    if (Number.isNaN(date.getTime())) return "";
    return date.toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" });
  }

  function question(job) {
    const original = job.originalCommission;
    if (original && typeof original.overview === "string") return original.overview;
    return typeof job.description === "string" ? job.description : "";
  }

  function cardUrl(job) {
    return "/lumetras?" + new URLSearchParams({ space: job.sessionId, execution: job.id }).toString();
  }

  function card(job) {
    const article = el("article", "job");
    article.id = "job-" + job.id;
    article.dataset.lumetraUrl = cardUrl(job);
    article.dataset.status = job.status || "";
    article.dataset.space = job.sessionId;

    const head = el("header", "job-head");
    const title = el("h2", "job-title");
    const link = el("a", "", job.title || "Untitled Lumetra");
    link.href = article.dataset.lumetraUrl;
    title.append(link);
    const badge = el("span", "badge", STATUS_LABELS[job.status] || job.status || "Unknown");
    badge.dataset.status = job.status || "";
    head.append(title, badge);

    const meta = el("p", "meta");
    const space = spaces.get(job.sessionId) || "Research space";
    meta.textContent = [space, job.accountId, when(job.updatedAt)].filter(Boolean).join(" · ");

    article.append(head, meta, el("p", "question", question(job)));

    if (job.answer && typeof job.answer.text === "string") {
      article.append(el("p", "answer", job.answer.text));
    } else if (job.error && typeof job.error.message === "string") {
      article.append(el("p", "problem", job.error.message));
    } else if (job.progress && typeof job.progress === "object") {
      const progress = el("p", "progress");
      const done = Number(job.progress.completedStages) || 0;
      const total = Number(job.progress.totalStages) || 0;
      const bar = el("progress");
      bar.max = total || 1;
      bar.value = Math.min(done, bar.max);
      const stage = STAGE_LABELS[job.progress.stage] || job.progress.stage || "In progress";
      progress.append(bar, el("span", "", total ? stage + " · stage " + Math.min(done + 1, total) + " of " + total : stage));
      article.append(progress);
    }

    const foot = el("footer", "job-foot");
    const chips = el("ul", "chips");
    for (const category of Array.isArray(job.categories) ? job.categories : []) {
      if (typeof category === "string") chips.append(el("li", "chip", category));
    }
    foot.append(chips);
    if (typeof job.pdf === "string" && job.pdf.startsWith("/files/")) {
      const report = el("a", "report", "PDF report");
      report.href = job.pdf;
      foot.append(report);
    }
    article.append(foot);
    if (job.id === wanted.get("execution")) article.classList.add("selected");
    return article;
  }

  function matches(job) {
    const needle = textInput.value.trim().toLowerCase();
    if (stateSelect.value && job.status !== stateSelect.value) return false;
    if (spaceSelect.value && job.sessionId !== spaceSelect.value) return false;
    if (!needle) return true;
    const haystack = [job.title, question(job), ...(job.categories || [])].join(" ").toLowerCase();
    return haystack.includes(needle);
  }

  function applyFilter() {
    let shown = 0;
    for (const article of jobsEl.querySelectorAll("article.job")) {
      const job = jobs.find((j) => "job-" + j.id === article.id);
      const visible = Boolean(job) && matches(job);
      article.hidden = !visible;
      if (visible) shown += 1;
    }
    const filtered = textInput.value.trim() || stateSelect.value || spaceSelect.value;
    const spaceCount = new Set(jobs.map((j) => j.sessionId)).size;
    statusEl.textContent = shown + " of " + jobs.length + " lumetras" +
      (filtered ? " match the filter" : " in " + spaceCount + (spaceCount === 1 ? " research space" : " research spaces"));
  }

  function fillSpaces() {
    const keep = spaceSelect.value || wanted.get("space") || "";
    while (spaceSelect.options.length > 1) spaceSelect.remove(1);
    for (const [id, title] of spaces) {
      const option = el("option", "", title);
      option.value = id;
      spaceSelect.append(option);
    }
    spaceSelect.value = spaces.has(keep) ? keep : "";
  }

  function render(view) {
    jobs = Array.isArray(view.jobs) ? view.jobs.filter((j) => j && typeof j.id === "string") : [];
    spaces = new Map();
    for (const space of Array.isArray(view.spaces) ? view.spaces : []) {
      if (space && typeof space.sessionId === "string") spaces.set(space.sessionId, space.title || space.sessionId);
    }
    for (const job of jobs) {
      if (!spaces.has(job.sessionId)) spaces.set(job.sessionId, "Research space");
    }
    fillSpaces();
    const cards = jobs.map(card);
    if (cards.length === 0) {
      const empty = el("div", "empty");
      empty.append(el("h2", "", "No Lumetras yet"), el("p", "", "Commission research from Lumetra Desktop or the guest page."));
      jobsEl.replaceChildren(empty);
    } else {
      jobsEl.replaceChildren(...cards);
    }
    applyFilter();
    problemEl.hidden = true;
    jobsEl.setAttribute("aria-busy", "false");
    const selected = jobsEl.querySelector("article.job.selected");
    if (selected && !render.scrolled) {
      render.scrolled = true;
      selected.scrollIntoView({ block: "center" });
    }
  }

  function showProblem(title, text, link) {
    const box = [el("h2", "", title), el("p", "", text)];
    if (link) {
      const a = el("a", "button", link.label);
      a.href = link.href;
      const line = el("p");
      line.append(a);
      box.push(line);
    }
    problemEl.replaceChildren(...box);
    problemEl.hidden = false;
    statusEl.textContent = "";
  }

  function signedOut() {
    if (feed) { feed.close(); feed = null; }
    setFeed("off", "Live updates off");
    jobsEl.replaceChildren();
    jobsEl.setAttribute("aria-busy", "false");
    showProblem("You are signed out", "Sign in again to see your Lumetras.", { href: "/login", label: "Sign in" });
  }

  async function load() {
    if (loading) { again = true; return; }
    loading = true;
    if (jobs.length === 0) jobsEl.setAttribute("aria-busy", "true");
    try {
      const reply = await fetch("/api/view/lumetras", { headers: { Accept: "application/json" }, credentials: "same-origin" });
      if (reply.status === 401) {
        signedOut();
      } else if (reply.status === 403) {
        jobsEl.setAttribute("aria-busy", "false");
        showProblem("No access", "This sign-in cannot read the workspace.", { href: "/logout", label: "Sign out" });
      } else if (!reply.ok) {
        jobsEl.setAttribute("aria-busy", "false");
        showProblem("Lumetras are unavailable", "The workspace answered with status " + reply.status + ". Try again shortly.");
      } else {
        render(await reply.json());
        openFeed();
      }
    } catch (error) {
      jobsEl.setAttribute("aria-busy", "false");
      showProblem("Lumetras are unavailable", "The workspace could not be read. Check the connection and reload.");
    } finally {
      loading = false;
      if (again) { again = false; scheduleReload(); }
    }
  }

  function scheduleReload() {
    clearTimeout(reloadTimer);
    reloadTimer = setTimeout(load, 250);
  }

  function setFeed(state, text) {
    feedEl.dataset.state = state;
    feedEl.textContent = text;
  }

  function openFeed() {
    if (feed) return;
    const Feed = window.LumetraEvents;
    feed = new Feed("/api/app-events");
    setFeed("connecting", "Connecting live updates…");
    feed.addEventListener("open", () => { feedRetry = 1000; setFeed("live", "Live"); });
    feed.addEventListener("message", scheduleReload);
    feed.addEventListener("error", () => {
      if (feed && feed.readyState === 2) {
        // Closed for good (an error status): read the view again later, which reopens the feed.
        feed = null;
        setFeed("off", "Live updates stopped");
        setTimeout(load, feedRetry);
        feedRetry = Math.min(feedRetry * 2, FEED_RETRY_MAX);
      } else {
        setFeed("connecting", "Reconnecting…");
      }
    });
  }

  for (const control of [textInput, stateSelect, spaceSelect]) {
    control.addEventListener("input", applyFilter);
    control.addEventListener("change", applyFilter);
  }
  document.getElementById("filters").addEventListener("submit", (event) => event.preventDefault());
  load();
})();
