// Local business page: filter the task table by state and keep the read time relative.
"use strict";

(function () {
  const rows = Array.from(document.querySelectorAll("#tasks tbody tr"));
  const tiles = Array.from(document.querySelectorAll(".tile[data-filter]"));
  const note = document.getElementById("taskFilter");
  const observed = document.getElementById("observedAt");
  let active = "";

  function apply() {
    let shown = 0;
    for (const row of rows) {
      const visible = !active || row.dataset.state === active;
      row.hidden = !visible;
      if (visible) shown += 1;
    }
    for (const tile of tiles) tile.setAttribute("aria-pressed", String(tile.dataset.filter === active));
    note.textContent = active ? shown + " of " + rows.length + " tasks shown" : rows.length + " tasks";
  }

  for (const tile of tiles) {
    tile.addEventListener("click", () => {
      active = active === tile.dataset.filter ? "" : tile.dataset.filter;
      apply();
    });
  }

  function ago() {
    const seconds = Math.max(0, Math.round((Date.now() - Date.parse(observed.dateTime)) / 1000));
    observed.textContent = seconds < 60 ? "just now" : Math.round(seconds / 60) + " min ago";
  }

  apply();
  if (observed && !Number.isNaN(Date.parse(observed.dateTime))) {
    ago();
    setInterval(ago, 30000);
  }
})();
