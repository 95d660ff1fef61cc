#include "hosted/desktop_login.h"

#include <fcntl.h>
#include <netinet/in.h>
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

// The sign-in's loopback HTTP listener: it waits for the browser's redirect and answers every connection.
namespace lumetra::desktop_login {

namespace {

// Unread input still queued at close makes the kernel reset the connection, and the browser may then drop
// the page it was just sent; this much is read and thrown away first.
constexpr std::size_t linger_limit = std::size_t{64} * 1024;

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

}  // namespace lumetra::desktop_login
