#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "platform/shell.h"
#include "runtime/runtime.h"

// The browser sign-in: the hosted Google sign-in moves to the system browser (authorization code with PKCE
// S256 and a loopback redirect), the code is redeemed for a one-time desktop ticket, and the ticket is handed
// to the hosted login page, which turns it into its own session cookie.
namespace lumetra::desktop_login {

inline constexpr std::string_view client_id = "lumetra-mac";
inline constexpr std::string_view scope = "lumetra:mac-session";
inline constexpr std::string_view resource_path = "/guest";
inline constexpr std::string_view authorization_path = "/oauth/codex/authorize";
inline constexpr std::string_view token_path = "/oauth/codex/token";
inline constexpr std::string_view redirect_path = "/lumetra-auth";
inline constexpr std::string_view status_element_id = "lumetra-desktop-auth-status";

inline constexpr auto receive_deadline = std::chrono::seconds(300);
// What one loopback connection may take to send its request line, in all: a client that trickles a byte at a
// time gets no more than one that sends nothing.
inline constexpr auto connection_budget = std::chrono::seconds(2);
// What a refused connection or the final page may take to be drained before its close.
inline constexpr auto drain_budget = std::chrono::seconds(1);
// Connections the kernel queues for the listener (it holds no more than net.core.somaxconn, 4096 by default):
// room for a browser's connection beside a burst of others.
inline constexpr int listen_backlog = 4096;
// Connections taken from that queue in one round, enough to empty it.
inline constexpr std::size_t accepts_per_round = listen_backlog;
// Connections read at once; one more makes the oldest go, so connections that send nothing cannot keep a
// browser's redirect out, however many they are.
inline constexpr std::size_t connection_limit = 16;
inline constexpr std::size_t request_line_limit = 8192;
inline constexpr auto token_request_limit = std::chrono::seconds(12);
// A token reply is a few hundred bytes; anything near this is not one.
inline constexpr std::size_t token_reply_limit = std::size_t{64} * 1024;

inline constexpr std::string_view continue_in_browser = "Continue in your browser to sign in with Google.";
inline constexpr std::string_view already_running = "Continue in the browser tab that Lumetra opened.";
inline constexpr std::string_view listener_failed = "Could not start browser sign-in.";
inline constexpr std::string_view secret_failed = "Could not start secure sign-in.";
inline constexpr std::string_view browser_failed = "Could not open your browser.";
inline constexpr std::string_view worker_lost = "Browser sign-in was interrupted.";
inline constexpr std::string_view not_completed = "Google sign-in did not complete. You can try again.";
inline constexpr std::string_view no_connection = "Could not connect to Lumetra.";
inline constexpr std::string_view not_confirmed = "Lumetra could not confirm the browser sign-in.";
inline constexpr std::string_view invalid_reply = "Invalid Lumetra sign-in response.";
inline constexpr std::string_view no_ticket = "Lumetra did not grant a desktop session.";
inline constexpr std::string_view window_closed = "Lumetra sign-in window closed.";
inline constexpr std::string_view not_on_login_page = "Return to the Lumetra login page to try again.";
inline constexpr std::string_view invalid_ticket_text = "Invalid desktop session.";
inline constexpr std::string_view script_not_started = "Could not open the Lumetra workspace.";
inline constexpr std::string_view ticket_refused_on_page =
    "Lumetra could not open this workspace. Try signing in again.";

inline constexpr std::string_view status_ok = "200 OK";
inline constexpr std::string_view status_bad_request = "400 Bad Request";
inline constexpr std::string_view browser_success =
    "Return to the Lumetra app to finish signing in. You can close this tab.";
inline constexpr std::string_view browser_failure =
    "Lumetra could not finish signing in. Return to the app and try again.";
inline constexpr std::string_view browser_mismatch = "This sign-in response did not match Lumetra.";

// True from the click that starts a sign-in until that sign-in has ended; set by an atomic exchange.
extern std::atomic<bool> SIGN_IN_RUNNING;  // NOLINT(readability-identifier-naming): the flag's given name

// The loopback listener (desktop_login_listener.cpp).

// An open socket, closed when it goes.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket();
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The one-shot listener for the browser's redirect: 127.0.0.1, a port the system chose, non-blocking; it and the
// connections it takes are close-on-exec, so no program the application starts holds them.
struct Listener {
    Socket socket;
    std::uint16_t port = 0;

    static Result<Listener> bind_loopback();
};

// A connection that delivered a valid redirect, kept open for the final page, and its code.
struct Callback {
    Socket connection;
    std::string code;
};

// How long `receive` waits in all, and what each connection may take of that.
struct ReceiveLimits {
    std::chrono::steady_clock::duration deadline = receive_deadline;
    std::chrono::steady_clock::duration connection = connection_budget;
    std::chrono::steady_clock::duration drain = drain_budget;
};

// Ends a wait of `receive` from any thread, with the message the wait then fails with (the first one raised).
class StopSignal {
public:
    static Result<std::shared_ptr<StopSignal>> create();
    void raise(std::string_view message);
    // Readable once raised.
    int fd() const { return read_end_.fd(); }
    std::string message() const;

private:
    StopSignal(Socket read_end, Socket write_end) : read_end_(std::move(read_end)), write_end_(std::move(write_end)) {}
    Socket read_end_;
    Socket write_end_;
    mutable std::mutex mutex_;
    std::optional<std::string> message_;
};

// The keys and addresses (desktop_login.cpp).

// What a redirect must carry to be accepted.
struct ExpectedRedirect {
    std::string redirect_uri;
    std::string state;
    std::string service_origin;
};

// Exactly 43 characters of the base64url alphabet (the form of codes and tickets).
bool valid_key(std::string_view text);
// The rule for the code of a redirect.
bool callback_code(std::string_view code);

// 32 bytes from the system's entropy source, base64url without padding.
Result<std::string> secret();
// The S256 challenge of a verifier.
std::string challenge_of(std::string_view verifier);

std::string redirect_uri_for(std::uint16_t port);
std::string authorization_address(std::string_view service_origin, std::string_view challenge,
                                  std::string_view redirect_uri, std::string_view state);

// The code of a request line that is the expected redirect, or none. The line may still end in its line feed.
std::optional<std::string> redirect_code(std::string_view request_line, const ExpectedRedirect& expected);

// The loopback listener's wait and answers (desktop_login_listener.cpp).

// Blocking: waits for the browser's redirect until the deadline has passed or `stop` is raised, answering
// every other request with the "400 Bad Request" page. Every queued connection is taken each round and a few
// are read at once, each within its budget, the oldest going when more come: no client can hold the listener
// past the deadline or keep a later redirect out. The listener is closed when this returns.
Result<Callback> receive(Listener listener, const ExpectedRedirect& expected, const ReceiveLimits& limits = {},
                         const StopSignal* stop = nullptr);

// `receive` on the blocking pool; the calling thread waits for it.
Result<Callback> connect(runtime::ThreadPool& blocking, Listener listener, const ExpectedRedirect& expected,
                         const ReceiveLimits& limits = {}, std::shared_ptr<const StopSignal> stop = nullptr);

// Writes one complete HTTP response; write errors (and a client that reads nothing) are ignored.
void respond(int connection, std::string_view status_text, std::string_view message);
// Ends our side, then reads briefly what the browser still sends before closing, within `budget` and a byte
// limit: input left unread at close makes the kernel reset the connection, and the browser may then drop the
// page it was just sent.
void close_gracefully(Socket connection, std::chrono::steady_clock::duration budget = drain_budget);

// The token request (desktop_login_token.cpp).

struct Redemption {
    std::string service_origin;
    std::string extra_ca_file;  // empty for platform trust only
    std::string redirect_uri;
    std::string code;
    std::string verifier;
};

// The desktop ticket the token endpoint grants for this code.
Result<std::string> redeem(const Redemption& redemption);

// The sign-in's run and the workspace window's side (desktop_login_window.cpp).

// What a browser sign-in needs from the application; lives as long as the process.
struct SignIn {
    platform::Shell& shell;
    std::string service_origin;
    std::string extra_ca_file;
    std::string browser_launcher;
    runtime::ThreadPool& workers;
    runtime::ThreadPool& blocking;
};

// Writes `message` into the login page's status line, if the window shows a page of the service that has one
// (main thread).
void show_status(platform::Window& window, std::string_view service_origin, std::string_view message);

// Runs one sign-in to its end (a worker thread); failures are shown on the login page.
void start(const SignIn& sign_in);

// The sign-in link was followed in the workspace window (main thread; the navigation is already refused).
void on_sign_in_link(const SignIn& sign_in);

}  // namespace lumetra::desktop_login
