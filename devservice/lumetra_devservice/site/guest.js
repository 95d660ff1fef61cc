// Guest page: sample replies open and close in place.
"use strict";

for (const button of document.querySelectorAll(".sample .more")) {
  button.addEventListener("click", () => {
    const sample = button.closest(".sample");
    const open = sample.classList.toggle("open");
    button.setAttribute("aria-expanded", String(open));
    button.textContent = open ? "Show less" : "Show more";
  });
}
