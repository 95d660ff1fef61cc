// Workspace links on the service's pages: application links that open views of the local window. Following one is
// intercepted by the workspace window, which opens the local window instead of loading the address.
// Injected at document start; acts once the document has been parsed.
(() => {
    "use strict";
    // The application replaces the placeholder with the JSON-encoded service origin before injecting.
    const SERVICE_ORIGIN = "__LUMETRA_SERVICE_ORIGIN__";

    // copyStyle: what precedes the shared style of the link's copy in the app bar; null for no copy.
    const LINKS = [
        { text: "Explore", path: "explore", copyStyle: null },
        { text: "Crew Chat", path: "chat", copyStyle: "margin-left:auto;" },
        { text: "Governor", path: "governor", copyStyle: "" },
    ];
    // The copies sit in the bar itself, so they keep a touch-sized target whatever the bar's own styles are.
    const COPY_STYLE = "min-height:44px;display:flex;align-items:center;padding:0 8px;white-space:nowrap;";

    function isServicePage() {
        if (window.top !== window) {
            return false;
        }
        // Normalised, so a default port or a trailing slash in the setting still matches.
        const origin = new URL(SERVICE_ORIGIN).origin;
        return origin !== "null" && window.location.origin === origin;
    }

    function addLinks() {
        const slot = document.getElementById("lumetra-workspace-links");
        if (!slot) {
            return;
        }
        const parent = slot.parentElement;
        const appbar = parent ? parent.closest(".appbar") : null;
        for (const { text, path, copyStyle } of LINKS) {
            const link = document.createElement("a");
            link.setAttribute("href", "/_lumetra_app/" + path);
            link.textContent = text;
            slot.append(link);
            if (appbar && copyStyle !== null) {
                const copy = /** @type {HTMLAnchorElement} */ (link.cloneNode(true));
                copy.id = "lumetra-native-" + path;
                copy.setAttribute("style", copyStyle + COPY_STYLE);
                // A second target for the pointer only: the keyboard and a screen reader meet each link once.
                copy.setAttribute("aria-hidden", "true");
                copy.setAttribute("tabindex", "-1");
                appbar.append(copy);
            }
        }
    }

    try {
        if (!isServicePage()) {
            return;
        }
        let done = false;
        const run = () => {
            if (done) {
                return;
            }
            done = true;
            try {
                addLinks();
            } catch {
                // Never disturb the page.
            }
        };
        if (document.readyState === "loading") {
            document.addEventListener("DOMContentLoaded", run, { once: true });
        } else {
            run();
        }
    } catch {
        // Never disturb the page.
    }
})();
