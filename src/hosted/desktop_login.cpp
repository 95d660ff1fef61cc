#include "hosted/desktop_login.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <future>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "net/http_client.h"
#include "net/url.h"

namespace lumetra::desktop_login {

std::atomic<bool> SIGN_IN_RUNNING{false};  // NOLINT(readability-identifier-naming): the flag's given name

namespace {

constexpr std::size_t secret_bytes = 32;
constexpr std::size_t key_length = 43;
constexpr std::string_view base64url_punctuation = "-_";
constexpr std::string_view redirect_target_prefix = "/lumetra-auth?";
// Unread input still queued at close makes the kernel reset the connection, and the browser may then drop
// the page it was just sent; this much is read and thrown away first.
constexpr std::size_t linger_limit = std::size_t{64} * 1024;

std::string base64url(const unsigned char* bytes, std::size_t size) {
    std::string out(4 * ((size + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    while (!out.empty() && out.back() == '=') {
        out.pop_back();
    }
    for (char& c : out) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Byte-wise percent-decoding after "+" became a space. The names and values compared against are ASCII, so
// leaving invalid UTF-8 as it is decides exactly as replacing it would.
std::string form_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The name-value pairs of an application/x-www-form-urlencoded string.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view sequence = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (sequence.empty()) {
            continue;
        }
        const std::size_t equals = sequence.find('=');
        const std::string_view name = sequence.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
        pairs.emplace_back(form_decode(name), form_decode(value));
    }
    return pairs;
}

// The request line without its trailing white space, or none when nothing else is left.
std::optional<std::string_view> without_trailing_space(std::string_view line) {
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size());
}

using Clock = std::chrono::steady_clock;

// Errors of accept that concern only the one connection being taken (a client that reset or went away
// before it was accepted, or a network error already pending on it): the listener itself is fine.
bool transient_accept_error(int error) {
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

// Milliseconds for poll until `until`, at least 0, rounded up so that a wait never ends just short of it.
int poll_timeout(Clock::time_point now, Clock::time_point until) {
    if (until <= now) {
        return 0;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    return static_cast<int>(std::min<decltype(wait)>(wait, std::numeric_limits<int>::max()));
}

// One accepted connection: first its request line is read, then, once refused, it is drained before close.
struct Pending {
    Socket socket;
    std::string line;
    Clock::time_point until;
    bool draining = false;
    std::size_t drained = 0;
};

enum class Read { more, complete, dropped };

// Reads what is waiting, stopping after the first line feed or at the limit.
Read read_line_part(Pending& pending) {
    std::array<char, request_line_limit> buffer{};
    for (;;) {
        const ssize_t got = ::recv(pending.socket.fd(), buffer.data(), request_line_limit - pending.line.size(), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? Read::more : Read::dropped;
        }
        if (got == 0) {
            return Read::complete;
        }
        const std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        if (const auto feed = chunk.find('\n'); feed != std::string_view::npos) {
            pending.line.append(chunk.substr(0, feed + 1));
            return Read::complete;
        }
        pending.line.append(chunk);
        if (pending.line.size() >= request_line_limit) {
            return Read::complete;
        }
    }
}

// Throws away what is waiting; false once the connection is done with (closed by the peer, failed, or the
// byte limit reached).
bool drain_part(int fd, std::size_t& drained) {
    std::array<char, 4096> sink{};
    while (drained < linger_limit) {
        const ssize_t got = ::recv(fd, sink.data(), sink.size(), 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        if (got == 0) {
            return false;
        }
        drained += static_cast<std::size_t>(got);
    }
    return false;
}

// The mismatch page, then our side ends and what the client still sends is drained until `until`.
void refuse(Pending& pending, Clock::time_point until) {
    respond(pending.socket.fd(), status_bad_request, browser_mismatch);
    ::shutdown(pending.socket.fd(), SHUT_WR);
    pending.draining = true;
    pending.until = until;
}

}  // namespace

void close_gracefully(Socket connection, std::chrono::steady_clock::duration budget) {
    ::shutdown(connection.fd(), SHUT_WR);
    const int flags = ::fcntl(connection.fd(), F_GETFL);
    if (flags < 0 || ::fcntl(connection.fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return;
    }
    const auto until = Clock::now() + budget;
    std::size_t drained = 0;
    while (drain_part(connection.fd(), drained)) {
        const auto now = Clock::now();
        if (now >= until) {
            return;
        }
        pollfd waiting{connection.fd(), POLLIN, 0};
        if (::poll(&waiting, 1, poll_timeout(now, until)) < 0 && errno != EINTR) {
            return;
        }
    }
}

Result<std::shared_ptr<StopSignal>> StopSignal::create() {
    std::array<int, 2> ends{-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        return fail(std::string(listener_failed));
    }
    return std::shared_ptr<StopSignal>(new StopSignal(Socket(ends[0]), Socket(ends[1])));
}

void StopSignal::raise(std::string_view message) {
    std::lock_guard lock(mutex_);
    if (message_) {
        return;
    }
    message_ = std::string(message);
    const char byte = 1;
    (void)::send(write_end_.fd(), &byte, 1, MSG_NOSIGNAL);
}

std::string StopSignal::message() const {
    std::lock_guard lock(mutex_);
    return message_.value_or(std::string(not_completed));
}

Socket::~Socket() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Result<Listener> Listener::bind_loopback() {
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) {
        return fail(std::string(listener_failed));
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.fd(), listen_backlog) != 0) {
        return fail(std::string(listener_failed));
    }
    socklen_t length = sizeof address;
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_port == 0) {
        return fail(std::string(listener_failed));
    }
    return Listener{std::move(socket), ntohs(address.sin_port)};
}

bool valid_key(std::string_view text) {
    return text.size() == key_length && only_alnum_and(text, base64url_punctuation);
}

bool callback_code(std::string_view code) {
    return valid_key(code);
}

Result<std::string> secret() {
    std::array<unsigned char, secret_bytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return fail(std::string(secret_failed));
    }
    std::string text = base64url(bytes.data(), bytes.size());
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return text;
}

std::string challenge_of(std::string_view verifier) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return base64url(digest.data(), size);
}

std::string redirect_uri_for(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(redirect_path);
}

std::string authorization_address(std::string_view service_origin, std::string_view challenge,
                                  std::string_view redirect_uri, std::string_view state) {
    const std::string origin(service_origin);
    const std::vector<std::pair<std::string, std::string>> query = {
        {"client_id", std::string(client_id)},
        {"response_type", "code"},
        {"scope", std::string(scope)},
        {"resource", origin + std::string(resource_path)},
        {"code_challenge_method", "S256"},
        {"code_challenge", std::string(challenge)},
        {"redirect_uri", std::string(redirect_uri)},
        {"state", std::string(state)},
    };
    return origin + std::string(authorization_path) + "?" + url::form_urlencode(query);
}

std::optional<std::string> redirect_code(std::string_view request_line, const ExpectedRedirect& expected) {
    if (!is_valid_utf8(request_line)) {
        return std::nullopt;
    }
    const auto line = without_trailing_space(request_line);
    if (!line) {
        return std::nullopt;
    }
    // Exactly three parts between single spaces.
    const std::size_t first = line->find(' ');
    const std::size_t second = first == std::string_view::npos ? first : line->find(' ', first + 1);
    if (second == std::string_view::npos || line->find(' ', second + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view method = line->substr(0, first);
    const std::string_view target = line->substr(first + 1, second - first - 1);
    const std::string_view version = line->substr(second + 1);
    if (method != "GET" || target.size() < redirect_target_prefix.size() ||
        !target.starts_with(redirect_target_prefix) || (version != "HTTP/1.0" && version != "HTTP/1.1")) {
        return std::nullopt;
    }

    const auto base = url::parse(expected.redirect_uri);
    const auto resolved = base ? url::parse(target, &*base) : std::nullopt;
    if (!resolved) {
        return std::nullopt;
    }
    std::optional<std::string> iss;
    std::optional<std::string> code;
    std::optional<std::string> state;
    for (auto& [name, value] : form_pairs(resolved->query.value_or(""))) {
        std::optional<std::string>* slot = name == "iss"     ? &iss
                                           : name == "code"  ? &code
                                           : name == "state" ? &state
                                                             : nullptr;
        if (slot == nullptr || slot->has_value()) {
            return std::nullopt;
        }
        *slot = std::move(value);
    }
    if (!state || *state != expected.state || !iss || *iss != expected.service_origin || !code ||
        !callback_code(*code)) {
        return std::nullopt;
    }
    return code;
}

Result<Callback> receive(Listener listener, const ExpectedRedirect& expected, const ReceiveLimits& limits,
                         const StopSignal* stop) {
    const auto deadline = Clock::now() + limits.deadline;
    // In the order they were accepted.
    std::vector<Pending> pending;
    std::vector<pollfd> watched;
    // A connection whose request line is complete: the redirect ends the wait, anything else is refused.
    auto finish_line = [&](Pending& connection, Clock::time_point now) -> std::optional<Callback> {
        if (auto code = redirect_code(connection.line, expected)) {
            return Callback{std::move(connection.socket), std::move(*code)};
        }
        refuse(connection, std::min(now + limits.drain, deadline));
        return std::nullopt;
    };
    for (;;) {
        auto now = Clock::now();
        if (now >= deadline) {
            break;
        }
        // Connections out of time: a request line not complete by now is refused, a drain ends.
        for (auto it = pending.begin(); it != pending.end();) {
            if (now < it->until) {
                ++it;
            } else if (!it->draining) {
                refuse(*it, std::min(now + limits.drain, deadline));
                ++it;
            } else {
                it = pending.erase(it);
            }
        }

        watched.clear();
        watched.push_back({listener.socket.fd(), POLLIN, 0});
        watched.push_back({stop != nullptr ? stop->fd() : -1, POLLIN, 0});
        auto wake = deadline;
        for (const Pending& connection : pending) {
            watched.push_back({connection.socket.fd(), POLLIN, 0});
            wake = std::min(wake, connection.until);
        }
        if (::poll(watched.data(), watched.size(), poll_timeout(now, wake)) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (watched[1].revents != 0) {
            return fail(stop->message());
        }

        now = Clock::now();
        // Walked backwards so that erasing keeps the remaining pairs of watched and pending in step.
        for (std::size_t i = pending.size(); i-- > 0;) {
            if (watched[i + 2].revents == 0) {
                continue;
            }
            Pending& connection = pending[i];
            if (connection.draining) {
                if (!drain_part(connection.socket.fd(), connection.drained)) {
                    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
                }
                continue;
            }
            const Read read = read_line_part(connection);
            if (read == Read::dropped) {
                pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            } else if (read == Read::complete) {
                if (auto callback = finish_line(connection, now)) {
                    return std::move(*callback);
                }
            }
        }

        if (watched[0].revents == 0) {
            continue;
        }
        // Everything queued is taken at once, so no number of connections that send nothing can keep a later
        // one waiting in the kernel's queue; the round is bounded for when they come as fast as they go.
        for (std::size_t taken = 0; taken < accepts_per_round; ++taken) {
            Pending connection{Socket(::accept4(listener.socket.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)),
                               {},
                               std::min(now + limits.connection, deadline)};
            if (!connection.socket) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    break;
                }
                if (transient_accept_error(errno)) {
                    continue;
                }
                return fail(std::string(not_completed));
            }
            // A browser sends its request with the connection: it is read here, before later arrivals can push
            // the connection out.
            const Read read = read_line_part(connection);
            if (read == Read::dropped) {
                continue;
            }
            if (read == Read::complete) {
                if (auto callback = finish_line(connection, now)) {
                    return std::move(*callback);
                }
            }
            if (pending.size() >= connection_limit) {
                pending.erase(pending.begin());
            }
            pending.push_back(std::move(connection));
        }
    }
    return fail(std::string(not_completed));
}

Result<Callback> connect(runtime::ThreadPool& blocking, Listener listener, const ExpectedRedirect& expected,
                         const ReceiveLimits& limits, std::shared_ptr<const StopSignal> stop) {
    auto promise = std::make_shared<std::promise<Result<Callback>>>();
    auto future = promise->get_future();
    // The task owns the only other reference: when it is dropped unrun, the wait below ends.
    blocking.spawn([promise = std::move(promise), listener = std::make_shared<Listener>(std::move(listener)), expected,
                    limits, stop = std::move(stop)]() mutable {
        promise->set_value(receive(std::move(*listener), expected, limits, stop.get()));
    });
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fail(std::string(worker_lost));
    }
}

void respond(int connection, std::string_view status_text, std::string_view message) {
    const std::string body = "<!doctype html><title>Lumetra sign-in</title><p>" + std::string(message) + "</p>";
    std::string response = "HTTP/1.1 " + std::string(status_text) + "\r\n";
    response +=
        "Content-Type: text/html; charset=utf-8\r\n"
        "Cache-Control: no-store\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "Connection: close\r\n";
    response += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    response += body;
    std::string_view rest = response;
    while (!rest.empty()) {
        const ssize_t sent = ::send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(sent));
    }
}

Result<std::string> redeem(const Redemption& redemption) {
    net::ClientOptions options;
    options.total_limit = token_request_limit;
    options.extra_ca_file = redemption.extra_ca_file;
    auto client = net::HttpClient::create(options);
    if (!client) {
        return fail(std::string(no_connection));
    }
    const std::vector<std::pair<std::string, std::string>> form = {
        {"grant_type", "authorization_code"},
        {"client_id", std::string(client_id)},
        {"resource", redemption.service_origin + std::string(resource_path)},
        {"redirect_uri", redemption.redirect_uri},
        {"code", redemption.code},
        {"code_verifier", redemption.verifier},
    };
    net::Request request;
    request.method = "POST";
    request.url = redemption.service_origin + std::string(token_path);
    request.header("Content-Type", "application/x-www-form-urlencoded");
    request.body = url::form_urlencode(form);

    std::optional<std::uint16_t> status;
    std::string body;
    bool oversize = false;
    net::Handlers handlers;
    handlers.on_head = [&](const net::ReplyHead& head) {
        status = head.status;
        return head.status >= 200 && head.status <= 299 ? net::Flow::proceed : net::Flow::stop;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        if (body.size() + chunk.size() > token_reply_limit) {
            oversize = true;
            return net::Flow::stop;
        }
        body.append(chunk);
        return net::Flow::proceed;
    };
    const net::Outcome outcome = (*client)->send(request, handlers);
    if (!status || outcome == net::Outcome::no_reply) {
        return fail(std::string(no_connection));
    }
    if (*status < 200 || *status > 299) {
        return fail(std::string(not_confirmed));
    }
    if (outcome != net::Outcome::complete || oversize) {
        return fail(std::string(invalid_reply));
    }
    const auto reply = parse_json(body);
    if (!reply) {
        return fail(std::string(invalid_reply));
    }
    const auto ticket = reply->is_object() ? reply->find("ticket") : reply->end();
    if (ticket == reply->end() || !ticket->is_string() || !valid_key(ticket->get_ref<const std::string&>())) {
        return fail(std::string(no_ticket));
    }
    return ticket->get<std::string>();
}

}  // namespace lumetra::desktop_login
