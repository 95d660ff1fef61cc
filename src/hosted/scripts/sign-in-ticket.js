// Hands the one-time desktop ticket to the hosted login page, which exchanges it for its own session cookie.
// Run by the application in the workspace window with both placeholders replaced by JSON string literals, in a
// script world of its own: the fetch, JSON and DOM calls below are that world's, so a page script that replaced
// its own never sees the ticket.
(() => {
    "use strict";
    const SERVICE_ORIGIN = "__LUMETRA_SERVICE_ORIGIN__";
    const TICKET = "__LUMETRA_DESKTOP_TICKET__";
    const FAILED = "Lumetra could not open this workspace. Try signing in again.";

    const showFailure = () => {
        const status = document.getElementById("lumetra-desktop-auth-status");
        if (status) {
            status.textContent = FAILED;
        }
    };

    // The window may have moved on since the application looked; only the login page gets the ticket.
    let origin;
    try {
        origin = new URL(SERVICE_ORIGIN).origin;
    } catch {
        return;
    }
    const path = window.location.pathname;
    if (window.location.origin !== origin || (path !== "/login" && path !== "/login/")) {
        return;
    }
    try {
        fetch("/auth/google/mac-session", {
            method: "POST",
            credentials: "same-origin",
            redirect: "error",
            headers: { "Content-Type": "application/json" },
            body: JSON.stringify({ ticket: TICKET }),
        }).then((reply) => {
            if (reply.ok) {
                window.location.replace("/guest");
            } else {
                showFailure();
            }
        }, showFailure);
    } catch {
        showFailure();
    }
})();
