// Guest draft: kept in device storage until the visitor signs in to submit it.
"use strict";

(function () {
  const KEY = "lumetra-guest-draft/1";
  const title = document.getElementById("draftTitle");
  const objective = document.getElementById("draftObjective");
  const count = document.getElementById("draftCount");
  const status = document.getElementById("draftStatus");

  function stored() {
    try {
      const value = JSON.parse(localStorage.getItem(KEY) || "null");
      return value && typeof value === "object" ? value : null;
    } catch (error) {
      return null;
    }
  }

  function update() {
    count.textContent = String(objective.value.length);
  }

  const saved = stored();
  if (saved) {
    title.value = typeof saved.title === "string" ? saved.title : "";
    objective.value = typeof saved.objective === "string" ? saved.objective : "";
    status.textContent = "Draft restored from this device.";
  }
  update();
  objective.addEventListener("input", update);

  document.getElementById("draftSave").addEventListener("click", () => {
    try {
      localStorage.setItem(KEY, JSON.stringify({ title: title.value, objective: objective.value, savedAt: Date.now() }));
      status.textContent = "Draft kept on this device.";
    } catch (error) {
      status.textContent = "This browser does not let the page keep drafts.";
    }
  });

  document.getElementById("draftSubmit").addEventListener("click", () => {
    if (!title.value.trim() || !objective.value.trim()) {
      status.textContent = "Enter a title and an objective first.";
      return;
    }
    status.replaceChildren("Sign in to submit this draft for review. ");
    const link = document.createElement("a");
    link.href = "/login";
    link.textContent = "Sign in";
    status.append(link);
  });

  document.getElementById("guestDraft").addEventListener("submit", (event) => event.preventDefault());
})();
