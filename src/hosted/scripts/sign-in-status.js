// Writes the progress of the browser sign-in into the login page's status line. Run by the application in the
// workspace window, in a script world of its own; it replaces both placeholders with JSON string literals
// first, so the message is only ever text. It carries nothing but the origin and one fixed message.
(() => {
    "use strict";
    const SERVICE_ORIGIN = "__LUMETRA_SERVICE_ORIGIN__";
    const MESSAGE = "__LUMETRA_SIGN_IN_MESSAGE__";
    try {
        if (window.location.origin !== new URL(SERVICE_ORIGIN).origin) {
            return;
        }
        const status = document.getElementById("lumetra-desktop-auth-status");
        if (status) {
            status.textContent = MESSAGE;
        }
    } catch {
        // Never disturb the page.
    }
})();
