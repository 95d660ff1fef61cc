// Sign-in page adjustments for the workspace window: no desktop download banner (this is the desktop application),
// a note that Google sign-in continues in the browser, a local operator sign-in, and the status line into which the
// application writes the progress of the browser sign-in.
// Injected at document start; acts once the document has been parsed.
(() => {
    "use strict";
    // The application replaces the placeholder with the JSON-encoded service origin before injecting.
    const SERVICE_ORIGIN = "__LUMETRA_SERVICE_ORIGIN__";

    const GOOGLE_NOTE = "Opens your browser and returns you to Lumetra.";

    function isServicePage() {
        if (window.top !== window) {
            return false;
        }
        // Normalised, so a default port or a trailing slash in the setting still matches.
        const origin = new URL(SERVICE_ORIGIN).origin;
        return origin !== "null" && window.location.origin === origin;
    }

    // Only the exact address is handed to the browser sign-in, so only a link to it gets the note.
    /** @param {Element} note */
    function followsGoogleLink(note) {
        const link = note.previousElementSibling;
        return (
            link?.localName === "a" &&
            /** @type {HTMLAnchorElement} */ (link).href === window.location.origin + "/auth/google"
        );
    }

    function adjust() {
        const banner = document.querySelector(".desktop-download");
        if (banner) {
            banner.remove();
        }
        const options = document.querySelector(".signin-options");
        const path = window.location.pathname;
        if (!options || (path !== "/login" && path !== "/login/")) {
            return;
        }
        const note = document.getElementById("google-signin-note");
        if (note && followsGoogleLink(note)) {
            note.textContent = GOOGLE_NOTE;
        }
        const operator = document.createElement("a");
        operator.setAttribute("href", "/operator/login");
        operator.className = "local-link";
        operator.textContent = "Operator sign-in";
        const status = document.createElement("p");
        status.id = "lumetra-desktop-auth-status";
        status.className = "signin-note";
        status.setAttribute("role", "status");
        options.after(operator, status);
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
                adjust();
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
