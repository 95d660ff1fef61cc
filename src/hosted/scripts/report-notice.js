// Tells the user, in the workspace window's page, where the application saved the report that page linked to.
// Run by the application in a script world of its own; it replaces both placeholders with JSON string literals
// first, so the sentence is only ever text. The line stays for the page's lifetime and is replaced by the next.
(() => {
    "use strict";
    const SERVICE_ORIGIN = "__LUMETRA_SERVICE_ORIGIN__";
    const NOTICE = "__LUMETRA_NOTICE__";
    try {
        if (window.location.origin !== new URL(SERVICE_ORIGIN).origin) {
            return;
        }
        let line = document.getElementById("lumetra-desktop-notice");
        if (!line) {
            line = document.createElement("p");
            line.id = "lumetra-desktop-notice";
            line.setAttribute("role", "status");
            line.style.cssText =
                "position:fixed;right:1rem;bottom:1rem;z-index:2147483647;margin:0;max-width:32rem;" +
                "padding:0.5rem 0.75rem;border-radius:6px;background:#1f2937;color:#fff;font:inherit;";
            document.body.append(line);
        }
        line.textContent = NOTICE;
    } catch {
        // Never disturb the page.
    }
})();
