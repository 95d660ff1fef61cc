// The part of the browser sign-in that talks to the workspace window and the browser launcher.
#include <functional>
#include <optional>

#include "common/text.h"
#include "hosted/desktop_login.h"
#include "hosted/workspace.h"
#include "net/url.h"
#include "platform/launcher.h"
#include "platform/page_script.h"

namespace lumetra::desktop_login {

namespace {

constexpr std::string_view status_script = "sign-in-status.js";
constexpr std::string_view ticket_script = "sign-in-ticket.js";
constexpr std::string_view message_value = "__LUMETRA_SIGN_IN_MESSAGE__";
constexpr std::string_view ticket_value = "__LUMETRA_DESKTOP_TICKET__";

// A packaged script given the service origin and one text of its own.
std::optional<std::string> filled_script(std::string_view file_name, std::string_view service_origin,
                                         std::string_view name, std::string_view value) {
    const auto script = platform::packaged_script(file_name);
    if (!script) {
        return std::nullopt;
    }
    return platform::fill_script(
        *script, {{hosted::service_origin_value, std::string(service_origin)}, {name, std::string(value)}});
}

// Runs `work` with the workspace window on the main thread and waits for its answer; `missing` when the window
// is gone or the main thread dropped the request.
template <class T>
Result<T> with_workspace(platform::Shell& shell, std::string_view missing, std::function<T(platform::Window&)> work) {
    // `missing` is captured as a view, so its text must outlive the request; the callers here pass
    // constants.
    return runtime::ask_main_thread<T>(
        shell.main_thread(), Message(std::string(missing)),
        [&shell, missing, work = std::move(work)](runtime::Respond<T> answer) {
            // Looked up when the request runs, not when it is made, since the window may close in
            // between.
            platform::Window* workspace = shell.find(hosted::workspace_label);
            answer(workspace != nullptr ? Result<T>(work(*workspace)) : Result<T>(fail(std::string(missing))));
        });
}

// Whole origins are compared, not prefixes, and the query plays no part: "/login?next=x" on the
// service's origin passes, "/login/help" does not.
bool on_login_page(std::string_view address, std::string_view service_origin) {
    const auto page = url::parse(address);
    const auto service = url::parse(service_origin);
    if (!page || !service || page->origin() != service->origin()) {
        return false;
    }
    const std::string path = page->pathname();
    return path == "/login" || path == "/login/";
}

// Steps up to the hand-over; `callback` keeps the browser's connection for the final page.
Result<void> sign_in_once(const SignIn& sign_in, std::optional<Callback>& callback) {
    // Bound first because the system picks the port, and the port is part of the redirect address
    // that the authorization request must carry.
    auto listener = Listener::bind_loopback();
    if (!listener) {
        return fail(std::move(listener).error());
    }
    const std::string redirect_uri = redirect_uri_for(listener->port);

    // Two independent secrets: the state travels through the browser and must come back in the
    // redirect, while the verifier stays in this process until redeem and only its S256 hash goes
    // out.
    auto state = secret();
    if (!state) {
        return fail(std::move(state).error());
    }
    auto verifier = secret();
    if (!verifier) {
        return fail(std::move(verifier).error());
    }
    const std::string challenge = challenge_of(*verifier);

    // The listener takes connections from the start: the launcher may stay until the browser it started is
    // closed, so only a launcher that cannot start or fails before the redirect arrives ends the wait.
    auto stop = StopSignal::create();
    if (!stop) {
        return fail(std::move(stop).error());
    }
    const std::string address = authorization_address(sign_in.service_origin, challenge, redirect_uri, *state);
    // The callback holds its own reference to the signal, so it may still run after this function
    // has returned. A launcher that fails once the redirect is in raises a signal that no wait
    // reads any more, and the sign-in goes on.
    const auto launched = platform::launch_program(sign_in.browser_launcher, address, [stop = *stop](bool succeeded) {
        if (!succeeded) {
            stop->raise(browser_failed);
        }
    });
    if (!launched) {
        return fail(std::string(browser_failed));
    }

    // Blocks this worker until the redirect arrives, the launcher fails or receive_deadline
    // passes, counted from the moment the blocking pool starts the task. The listener moves along
    // and is closed when that wait ends.
    auto received = connect(sign_in.blocking, std::move(*listener),
                            ExpectedRedirect{redirect_uri, *state, sign_in.service_origin}, ReceiveLimits{}, *stop);
    if (!received) {
        return fail(std::move(received).error());
    }
    // Set before the remaining steps, so that start has a browser tab to answer even if one of
    // them fails; a failure above this point leaves it empty.
    callback.emplace(std::move(*received));

    auto ticket = redeem(
        Redemption{sign_in.service_origin, sign_in.extra_ca_file, redirect_uri, callback->code, std::move(*verifier)});
    if (!ticket) {
        return fail(std::move(ticket).error());
    }

    // The address is read only now because the user may have closed the window or gone to another
    // page while the browser was in use. The ticket script is meant for the login page, so on any
    // other page the ticket is dropped.
    const auto current = with_workspace<std::string>(
        sign_in.shell, window_closed, [](platform::Window& workspace) { return workspace.current_url(); });
    if (!current) {
        return fail(std::string(window_closed));
    }
    if (!on_login_page(*current, sign_in.service_origin)) {
        return fail(std::string(not_on_login_page));
    }

    if (!is_valid_utf8(*ticket)) {
        return fail(std::string(invalid_ticket_text));
    }
    const auto script = filled_script(ticket_script, sign_in.service_origin, ticket_value, *ticket);
    const auto started =
        script ? with_workspace<bool>(sign_in.shell, script_not_started,
                                      [&script](platform::Window& workspace) {
                                          // The script's result is ignored: the true returned
                                          // below means that the script was handed to the window,
                                          // not that the page has accepted the ticket.
                                          workspace.evaluate_isolated(*script, [](const Result<void>&) {});
                                          (void)workspace.focus();
                                          return true;
                                      })
               : Result<bool>(fail(std::string(script_not_started)));
    if (!started) {
        return fail(std::string(script_not_started));
    }
    return {};
}

}  // namespace

void show_status(platform::Window& window, std::string_view service_origin, std::string_view message) {
    if (const auto script = filled_script(status_script, service_origin, message_value, message)) {
        window.evaluate_isolated(*script, [](const Result<void>&) {});
    }
}

// Finishes with the browser tab before reporting to the workspace window. A failure before the
// redirect arrived has no tab to answer and shows only on the login page.
void start(const SignIn& sign_in) {
    std::optional<Callback> callback;
    const Result<void> outcome = sign_in_once(sign_in, callback);
    if (callback) {
        // Both outcomes go out as 200, since the redirect itself was valid; the 400 page is for
        // requests that did not match.
        respond(callback->connection.fd(), status_ok, outcome ? browser_success : browser_failure);
        close_gracefully(std::move(callback->connection));
    }
    if (!outcome) {
        // The posted task can run after this function has returned, so it owns copies of the
        // origin and the message; the shell is held by reference because it lives as long as the
        // process.
        sign_in.shell.main_thread().post(
            [&shell = sign_in.shell, origin = sign_in.service_origin, message = outcome.error().text] {
                if (platform::Window* workspace = shell.find(hosted::workspace_label)) {
                    show_status(*workspace, origin, message);
                }
            });
    }
    // Cleared last, after the tab has been answered and drained, so a click during those steps
    // still gets already_running and no second sign-in overlaps this one.
    SIGN_IN_RUNNING = false;
}

// The window is looked up before the flag is taken: returning early with the flag set would block
// later sign-ins, because only start clears it.
void on_sign_in_link(const SignIn& sign_in) {
    platform::Window* workspace = sign_in.shell.find(hosted::workspace_label);
    if (workspace == nullptr) {
        return;
    }
    // Setting and testing are one step, so a second click sees true and starts nothing.
    if (SIGN_IN_RUNNING.exchange(true)) {
        show_status(*workspace, sign_in.service_origin, already_running);
        return;
    }
    show_status(*workspace, sign_in.service_origin, continue_in_browser);
    // Captured by reference, so `sign_in` must outlive the worker's run, which can last minutes.
    sign_in.workers.spawn([&sign_in] { start(sign_in); });
}

}  // namespace lumetra::desktop_login
