// Counts the collection cards the hosted Lumetras page really rendered: null until its list has loaded.
(() => {
    "use strict";
    const SERVICE_ORIGIN = "__LUMETRA_SERVICE_ORIGIN__";
    let serviceOrigin;
    try {
        serviceOrigin = new URL(SERVICE_ORIGIN).origin;
    } catch {
        return null;
    }
    if (location.origin !== serviceOrigin || location.pathname !== "/lumetras") {
        return null;
    }
    const list = document.querySelector('#jobs[aria-busy="false"]');
    if (!list) {
        return null;
    }
    let renderedCards = 0;
    for (const card of list.querySelectorAll("article.job[data-lumetra-url]")) {
        if (card.getClientRects().length > 0 && getComputedStyle(card).visibility === "visible") {
            renderedCards += 1;
        }
    }
    const status = document.getElementById("filterStatus");
    const match = status ? /^\d+ of \d+ lumetras/.exec(status.textContent || "") : null;
    return { renderedCards, range: match ? match[0] : null };
})();
