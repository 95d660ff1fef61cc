// The browser sign-in without a window: keys and the PKCE challenge, the authorization address, the loopback
// listener against real sockets, and the code redemption against the development service.
#include "hosted/desktop_login.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "net/url.h"
#include "support/devservice.h"

namespace lumetra::desktop_login {
namespace {

// Both are 43 characters of the base64url alphabet, the length of 32 bytes without padding. In the
// good redirects key_a is the state and key_b the code, so a mix-up of the two shows.
constexpr std::string_view key_a = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCde";
constexpr std::string_view key_b = "zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONML-_";
// Compared as plain text with the decoded iss: a trailing slash, a trailing blank or an upper-case
// host is refused by the cases below.
constexpr std::string_view origin = "https://localhost:8443";

// The whole reply byte for byte, so header order and wording count. Content-Length is taken from
// the finished body, in bytes.
std::string page(std::string_view status, std::string_view message) {
    const std::string body = "<!doctype html><title>Lumetra sign-in</title><p>" + std::string(message) + "</p>";
    return "HTTP/1.1 " + std::string(status) +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nReferrer-Policy: "
           "no-referrer\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A browser's side of one loopback connection.
class Client {
public:
    // A failed connection is remembered rather than reported, so that a test can also expect it:
    // send then returns false.
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        // Each recv waits at most ten seconds, so a listener that never closes ends read_all with
        // what has come so far instead of hanging the test.
        const timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Client() { ::close(fd_); }

    // True only when the connection was made and one call took all the bytes. MSG_NOSIGNAL turns a
    // write to a closed connection into an error; without it SIGPIPE would end the test process.
    bool send(std::string_view bytes) {
        return connected_ &&
               ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Everything up to the server's close.
    std::string read_all() {
        std::string out;
        char buffer[4096];
        ssize_t got = 0;
        // Zero is the peer's close, a negative result an error or the timeout. Both end the loop,
        // so a cut-off page shows only when it is compared with the expected text.
        while ((got = ::recv(fd_, buffer, sizeof buffer, 0)) > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
        }
        return out;
    }

private:
    int fd_;
    bool connected_ = false;
};

ExpectedRedirect expected_for(std::uint16_t port) {
    return {redirect_uri_for(port), std::string(key_a), std::string(origin)};
}

std::string redirect_line(std::string_view query, std::string_view version = "HTTP/1.1") {
    return "GET /lumetra-auth?" + std::string(query) + " " + std::string(version) + "\r\n";
}

// The issuer is percent-encoded here and plain in some cases below; both are accepted because
// values are decoded before they are compared.
std::string good_query(std::string_view code = key_b) {
    return "code=" + std::string(code) + "&state=" + std::string(key_a) + "&iss=https%3A%2F%2Flocalhost%3A8443";
}

TEST(DesktopLoginKeys, KeysSecretsAndTheChallenge) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The non-ASCII text has 41 letters and one two-byte character: its 43 bytes would pass a
    // check of length alone, so the alphabet must refuse it.
    const Case cases[] = {
        {std::string(key_a), true},
        {std::string(key_a.substr(1)), false},       // 42
        {std::string(key_a) + "A", false},           // 44
        {std::string(42, 'a') + "+", false},         // base64, not base64url
        {std::string(42, 'a') + "=", false},         // padding
        {std::string(41, 'a') + "\xc3\xa9", false},  // 43 bytes, not ASCII
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valid_key(c.text), c.valid) << c.text;
        EXPECT_EQ(callback_code(c.text), c.valid) << c.text;
    }

    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        auto made = secret();
        ASSERT_TRUE(made);
        EXPECT_TRUE(valid_key(*made)) << *made;
        seen.insert(*made);
    }
    EXPECT_EQ(seen.size(), 4U);

    // The verifier and challenge pair published with the PKCE method.
    EXPECT_EQ(challenge_of("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(DesktopLoginKeys, AuthorizationAddressKeepsItsOrder) {
    // The text is compared as a whole, so parameter order, encoding and the port inside the
    // redirect address are all fixed. The challenge is placed as given, not derived here, which is
    // why key_b can serve as one.
    EXPECT_EQ(authorization_address(origin, key_b, redirect_uri_for(50123), key_a),
              "https://localhost:8443/oauth/codex/authorize?client_id=lumetra-mac&response_type=code"
              "&scope=lumetra%3Amac-session&resource=https%3A%2F%2Flocalhost%3A8443%2Fguest"
              "&code_challenge_method=S256&code_challenge=" +
                  std::string(key_b) +
                  "&redirect_uri=http%3A%2F%2F127.0.0.1%3A50123%2Flumetra-auth&state=" + std::string(key_a));
}

TEST(DesktopLoginRequestLine, AcceptedForms) {
    const auto expected = expected_for(40000);
    struct Case {
        std::string line;
        bool accepted;
    };
    // Names and values are percent-decoded, so `stat%65` is state, and the pairs may come in
    // another order. A second iss is refused even when it is equal to the first, and a code
    // without a value is no code. Method, path, single spaces and version are matched exactly.
    // What a fragment says is ignored, yet its bytes must still be valid UTF-8.
    const Case cases[] = {
        {redirect_line(good_query()), true},
        {redirect_line(good_query(), "HTTP/1.0"), true},
        {"GET /lumetra-auth?" + good_query() + " HTTP/1.1", true},  // no line feed at all
        {redirect_line("iss=https://localhost:8443&state=" + std::string(key_a) + "&code=" + std::string(key_b)), true},
        {redirect_line(good_query() + "&&"), true},            // empty pairs are skipped
        {redirect_line(good_query() + "#state=other"), true},  // a fragment is no query
        {redirect_line(good_query() + "#\xff"), false},
        {" " + redirect_line(good_query()), false},
        {"get /lumetra-auth?" + good_query() + " HTTP/1.1\r\n", false},
        {"GET  /lumetra-auth?" + good_query() + " HTTP/1.1\r\n", false},
        {"GET\t/lumetra-auth?" + good_query() + " HTTP/1.1\r\n", false},
        {redirect_line(good_query(), "HTTP/2"), false},
        {redirect_line(good_query()) + " extra", false},
        {"GET /lumetra-auth/?" + good_query() + " HTTP/1.1\r\n", false},
        {redirect_line(good_query() + "&iss=https%3A%2F%2Flocalhost%3A8443"), false},
        {redirect_line("code=" + std::string(key_b) + "&state=" + std::string(key_a)), false},  // no iss
        {redirect_line("code=" + std::string(key_b) + "&state=" + std::string(key_a) +
                       "&iss=https://localhost:8443%20"),
         false},
        {redirect_line("code=" + std::string(key_b) + "&stat%65=" + std::string(key_a) + "&iss=https://localhost:8443"),
         true},
        {redirect_line("code=" + std::string(key_b) + "&state=" + std::string(key_b) + "&iss=https://localhost:8443"),
         false},
        {redirect_line("code=" + std::string(key_b) + "&state=" + std::string(key_a) + "&iss=https://LOCALHOST:8443"),
         false},
        {redirect_line("code&state=" + std::string(key_a) + "&iss=https://localhost:8443"), false},
    };
    for (const Case& c : cases) {
        const auto code = redirect_code(c.line, expected);
        EXPECT_EQ(code.has_value(), c.accepted) << c.line;
        if (code) {
            EXPECT_EQ(*code, key_b);
        }
    }
}

// Every request that is not the expected redirect gets the mismatch page on its own connection, and the
// listener goes on waiting until the real redirect arrives.
TEST(DesktopLoginReceive, AnswersEveryOtherRequestAndKeepsWaiting) {
    auto listener = Listener::bind_loopback();
    ASSERT_TRUE(listener) << listener.error().text;
    const std::uint16_t port = listener->port;
    ASSERT_NE(port, 0);
    // A short connection budget keeps the silent connection below quick; the deadline only guards the test.
    const ReceiveLimits limits{std::chrono::seconds(60), std::chrono::milliseconds(200), std::chrono::seconds(1)};
    auto received = std::async(std::launch::async, [listener = std::move(*listener), port, limits]() mutable {
        return receive(std::move(listener), expected_for(port), limits);
    });

    const std::string state_pair = "state=" + std::string(key_a);
    const std::string iss_pair = "iss=https%3A%2F%2Flocalhost%3A8443";
    const std::string code_pair = "code=" + std::string(key_b);
    const std::string rejected[] = {
        redirect_line(good_query() + "&state=" + std::string(key_a)),                            // a second state
        redirect_line(good_query() + "&prompt=none"),                                            // an unknown name
        "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",                                  // the page icon
        redirect_line(code_pair + "&" + state_pair + "&iss=https%3A%2F%2Flocalhost%3A8443%2F"),  // iss with a slash
        redirect_line(good_query(key_b.substr(1))),                                              // a code of 42
        redirect_line(good_query(std::string(key_b) + "x")),                                     // a code of 44
        "GET /lumetra-auth?" + good_query() + "\r\n",                                            // no version
        redirect_line(good_query(), "HTTP/1.2"),
        redirect_line(good_query() + "#\xff\xfe"),    // not UTF-8 (only in the fragment, which is otherwise ignored)
        redirect_line(code_pair + "&" + state_pair),  // no iss
        "POST /lumetra-auth?" + good_query() + " HTTP/1.1\r\n",
        "\r\n",
    };
    for (const std::string& request : rejected) {
        Client browser(port);
        ASSERT_TRUE(browser.send(request + "Host: 127.0.0.1\r\nAccept: */*\r\n\r\n")) << request;
        EXPECT_EQ(browser.read_all(), page(status_bad_request, browser_mismatch)) << request;
        EXPECT_NE(received.wait_for(std::chrono::milliseconds(0)), std::future_status::ready) << request;
    }
    {
        // A connection that never sends a line is given up after its budget, and waiting goes on.
        Client silent(port);
        EXPECT_EQ(silent.read_all(), page(status_bad_request, browser_mismatch));
    }

    Client browser(port);
    ASSERT_TRUE(browser.send(redirect_line(good_query()) + "Host: 127.0.0.1\r\n\r\n"));
    auto callback = received.get();
    ASSERT_TRUE(callback) << callback.error().text;
    EXPECT_EQ(callback->code, key_b);
    // The browser's page comes only once the attempt has ended.
    respond(callback->connection.fd(), status_ok, browser_success);
    close_gracefully(std::move(callback->connection));
    EXPECT_EQ(browser.read_all(), page(status_ok, browser_success));

    // The listener went with receive.
    Client late(port);
    EXPECT_FALSE(late.send("GET / HTTP/1.1\r\n"));
}

TEST(DesktopLoginReceive, GivesUpWhenNoRedirectArrives) {
    auto listener = Listener::bind_loopback();
    ASSERT_TRUE(listener);
    const auto port = listener->port;
    const auto received =
        receive(std::move(*listener), expected_for(port), ReceiveLimits{std::chrono::milliseconds(300)});
    ASSERT_FALSE(received);
    EXPECT_EQ(received.error().text, not_completed);
}

// A raised stop ends the wait at once with its message, whenever it comes, and only the first message counts.
TEST(DesktopLoginReceive, StopsWhenTheLaunchFails) {
    for (const bool before : {true, false}) {
        auto listener = Listener::bind_loopback();
        ASSERT_TRUE(listener);
        const auto port = listener->port;
        auto stop = StopSignal::create();
        ASSERT_TRUE(stop);
        if (before) {
            (*stop)->raise(browser_failed);
        }
        auto received = std::async(std::launch::async, [&listener, port, stop = *stop] {
            return receive(std::move(*listener), expected_for(port), ReceiveLimits{std::chrono::seconds(60)},
                           stop.get());
        });
        if (!before) {
            // A refused request first: the listener is surely waiting when the stop comes.
            Client favicon(port);
            ASSERT_TRUE(favicon.send("GET /favicon.ico HTTP/1.1\r\n\r\n"));
            EXPECT_EQ(favicon.read_all(), page(status_bad_request, browser_mismatch));
            (*stop)->raise(browser_failed);
        }
        (*stop)->raise(not_completed);
        ASSERT_EQ(received.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the wait did not end";
        const auto outcome = received.get();
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error().text, browser_failed);
        // The listener went with receive.
        Client late(port);
        EXPECT_FALSE(late.send("GET / HTTP/1.1\r\n"));
    }
}

// Local clients that misbehave, each kept at it from its own thread until the case is over.
class Hostile {
public:
    using Behaviour = void (*)(std::uint16_t port, const std::atomic<bool>& done);
    Hostile(Behaviour behaviour, std::uint16_t port) : thread_([behaviour, port, this] { behaviour(port, done_); }) {}
    // The flag has to be set before the join: the behaviours loop until they see it.
    ~Hostile() {
        done_ = true;
        thread_.join();
    }

private:
    // Declared before thread_, since members are initialised in that order and the thread may read
    // the flag as soon as it starts.
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// The caller owns the descriptor and must close it; -1 means that there is nothing to close.
// Unlike Client it sets no read timeout.
int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The pace of the slow clients: well inside a connection's budget for every single byte.
constexpr auto trickle_pause = std::chrono::milliseconds(20);

// One byte at a time, each in good time, on connection after connection.
void trickles_bytes(std::uint16_t port, const std::atomic<bool>& done) {
    const std::string line = redirect_line(good_query());
    while (!done) {
        const int fd = connect_to(port);
        // The index wraps two short of the end, so the line ending is never sent and the request
        // never completes. Each byte comes about 20 ms after the last, inside the 150 ms budget,
        // so a limit on idle time alone would never give up on it. A failed connection skips the
        // loop and is tried again.
        for (std::size_t i = 0; fd >= 0 && !done; i = (i + 1) % (line.size() - 2)) {
            if (::send(fd, &line[i], 1, MSG_NOSIGNAL) != 1) {
                break;
            }
            std::this_thread::sleep_for(trickle_pause);
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Many more connections than are read at once, none of which ever sends a byte.
void holds_silent_connections(std::uint16_t port, const std::atomic<bool>& done) {
    std::vector<int> open;
    while (!done) {
        // Opens connections without a pause until there are four times the limit, then only idles.
        // They stay open here even if the listener has given them up, and are closed at the end.
        if (open.size() < 4 * connection_limit) {
            if (const int fd = connect_to(port); fd >= 0) {
                open.push_back(fd);
                continue;
            }
        }
        std::this_thread::sleep_for(trickle_pause);
    }
    for (const int fd : open) {
        ::close(fd);
    }
}

// Connects and resets at once, so that the connection is gone when it is accepted.
void reset_once(std::uint16_t port) {
    if (const int fd = connect_to(port); fd >= 0) {
        // Lingering for zero seconds makes close send a reset instead of an orderly end.
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }
}

void resets_connections(std::uint16_t port, const std::atomic<bool>& done) {
    while (!done) {
        reset_once(port);
        std::this_thread::sleep_for(trickle_pause / 10);
    }
}

// A complete-looking redirect that never ends its line, on a connection that stays open.
void never_ends_the_line(std::uint16_t port, const std::atomic<bool>& done) {
    // redirect_code accepts this text as it stands, so the missing line feed alone must keep the
    // listener from taking it. The run without a redirect checks that by expecting not_completed.
    const std::string line = "GET /lumetra-auth?" + good_query() + " HTTP/1.1";
    while (!done) {
        const int fd = connect_to(port);
        if (fd >= 0 && ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
            // MSG_DONTWAIT lets the loop look at done every 20 ms: no data gives -1, a byte gives
            // 1, and the listener's close gives 0.
            char byte = 0;
            // Returns when the listener gives up on the connection.
            while (!done && ::recv(fd, &byte, 1, MSG_DONTWAIT) != 0) {
                std::this_thread::sleep_for(trickle_pause);
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// A refused request followed by an endless stream that it never stops sending nor reads the answer of.
void floods_after_a_refusal(std::uint16_t port, const std::atomic<bool>& done) {
    const std::string junk(4096, 'x');
    while (!done) {
        const int fd = connect_to(port);
        if (fd >= 0 && ::send(fd, "GET / HTTP/1.1\r\n", 16, MSG_NOSIGNAL) == 16) {
            // The send blocks while the buffers are full and fails once the listener has dropped
            // the connection, so the loop ends by that failure or by done.
            while (!done && ::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL) > 0) {
            }
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Whatever local clients do, a correct redirect that comes along still gets through, and without one the wait
// ends at its deadline. Budgets are short so that the cases run quickly; the waits of the test are guards only.
TEST(DesktopLoginReceive, HostileClientsNeitherHoldNorBlockTheListener) {
    struct Case {
        std::string_view name;
        Hostile::Behaviour behaviour;
    };
    const Case cases[] = {
        {"a byte at a time", &trickles_bytes},
        {"many silent connections", &holds_silent_connections},
        {"reset before accept", &resets_connections},
        {"no line feed", &never_ends_the_line},
        {"endless input after a refusal", &floods_after_a_refusal},
    };
    const auto budget = std::chrono::milliseconds(150);
    for (const Case& c : cases) {
        for (const bool with_redirect : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (with_redirect ? ", then a redirect" : ", until the deadline"));
            auto listener = Listener::bind_loopback();
            ASSERT_TRUE(listener);
            const auto port = listener->port;
            const ReceiveLimits limits{with_redirect ? std::chrono::seconds(60) : std::chrono::milliseconds(600),
                                       budget, budget};
            if (c.behaviour == &resets_connections) {
                // These are reset before the listener accepts anything.
                for (int i = 0; i < 8; ++i) {
                    reset_once(port);
                }
            }
            std::optional<Hostile> hostile;
            hostile.emplace(c.behaviour, port);
            auto received = std::async(std::launch::async, [&listener, port, limits] {
                return receive(std::move(*listener), expected_for(port), limits);
            });
            if (with_redirect) {
                std::thread browser([port] {
                    Client client(port);
                    client.send(redirect_line(good_query()) + "Host: 127.0.0.1\r\n\r\n");
                    EXPECT_EQ(client.read_all(), page(status_ok, browser_success));
                });
                ASSERT_EQ(received.wait_for(std::chrono::seconds(30)), std::future_status::ready)
                    << "the redirect was not taken";
                auto callback = received.get();
                ASSERT_TRUE(callback) << callback.error().text;
                EXPECT_EQ(callback->code, key_b);
                respond(callback->connection.fd(), status_ok, browser_success);
                close_gracefully(std::move(callback->connection), budget);
                browser.join();
            } else {
                ASSERT_EQ(received.wait_for(std::chrono::seconds(30)), std::future_status::ready)
                    << "the wait outlived its deadline";
                const auto outcome = received.get();
                ASSERT_FALSE(outcome);
                EXPECT_EQ(outcome.error().text, not_completed);
            }
            hostile.reset();
        }
    }
}

// Raises the soft limit on open descriptors for the length of a test, and puts it back.
class OpenFileLimit {
public:
    explicit OpenFileLimit(rlim_t needed) {
        if (::getrlimit(RLIMIT_NOFILE, &saved_) != 0) {
            return;
        }
        if (saved_.rlim_cur >= needed) {
            raised_ = true;
            return;
        }
        rlimit wanted = saved_;
        wanted.rlim_cur = needed;
        changed_ = raised_ = ::setrlimit(RLIMIT_NOFILE, &wanted) == 0;
    }
    ~OpenFileLimit() {
        if (changed_) {
            ::setrlimit(RLIMIT_NOFILE, &saved_);
        }
    }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;
    bool raised() const { return raised_; }

private:
    rlimit saved_{};
    bool raised_ = false;
    bool changed_ = false;
};

// Another local user queued thousands of connections that never send a byte before the browser's: far more than
// are read at once, and more than could each be given their budget before the deadline. The redirect behind
// them is still served, with the real limits, before the attempt's own deadline.
TEST(DesktopLoginReceive, ServesTheRedirectBehindThousandsOfQueuedSilentConnections) {
    constexpr std::size_t silent_count = 3000;
    std::size_t queue_limit = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> queue_limit;
    if (queue_limit <= silent_count) {
        GTEST_SKIP() << "the kernel queues only " << queue_limit << " connections per listener (net.core.somaxconn)";
    }
    // Every client end is a descriptor of this process.
    const OpenFileLimit files(silent_count + 256);
    ASSERT_TRUE(files.raised()) << "the limit on open files could not be raised to " << silent_count + 256;

    auto listener = Listener::bind_loopback();
    ASSERT_TRUE(listener);
    const auto port = listener->port;
    std::vector<int> silent;
    silent.reserve(silent_count);
    for (std::size_t i = 0; i < silent_count; ++i) {
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0) << "connection " << i << " was not queued";
        silent.push_back(fd);
    }
    Client browser(port);
    ASSERT_TRUE(browser.send(redirect_line(good_query()) + "Host: 127.0.0.1\r\n\r\n"));

    auto callback = receive(std::move(*listener), expected_for(port));
    ASSERT_TRUE(callback) << callback.error().text;
    EXPECT_EQ(callback->code, key_b);
    respond(callback->connection.fd(), status_ok, browser_success);
    close_gracefully(std::move(callback->connection));
    EXPECT_EQ(browser.read_all(), page(status_ok, browser_success));
    for (const int fd : silent) {
        ::close(fd);
    }
}

TEST(DesktopLoginReceive, RunsOnTheBlockingPool) {
    runtime::ThreadPool blocking;
    auto listener = Listener::bind_loopback();
    ASSERT_TRUE(listener);
    const auto port = listener->port;
    std::thread browser([port] {
        Client client(port);
        client.send(redirect_line(good_query()));
        client.read_all();
    });
    auto callback = connect(blocking, std::move(*listener), expected_for(port));
    ASSERT_TRUE(callback) << callback.error().text;
    EXPECT_EQ(callback->code, key_b);
    callback->connection = Socket();
    browser.join();
}

class DesktopLoginRedeem : public ::testing::Test {
protected:
    test::DevService& service = test::DevService::shared();
    // The service is shared, so faults and logged requests of an earlier test would otherwise
    // carry over.
    void SetUp() override { service.reset(); }

    // Port 41000 is only text here, as no listener is opened for it; it has to be the same as in
    // authorize, because the redirect address is sent again with the code.
    Redemption redemption(std::string code, std::string verifier) {
        return {service.origin(), test::dev_client_options().extra_ca_file, redirect_uri_for(41000), std::move(code),
                std::move(verifier)};
    }

    // A code from the service's authorization endpoint for this verifier.
    std::string authorize(std::string_view verifier) {
        net::Request request;
        request.url = authorization_address(service.origin(), challenge_of(verifier), redirect_uri_for(41000), key_a);
        std::string location;
        net::Handlers handlers;
        // Only the Location is wanted, so the transfer stops at the head and the redirect is not
        // followed.
        handlers.on_head = [&](const net::ReplyHead& head) {
            if (const std::string* found = head.find("location")) {
                location = *found;
            }
            return net::Flow::stop;
        };
        (void)service.client().send(request, handlers);
        const std::string marker = "?code=";
        const auto at = location.find(marker);
        // Takes the 43 characters after the marker. Without a Location or a marker the result is
        // empty, which valid_key refuses in the test.
        return at == std::string::npos ? std::string() : location.substr(at + marker.size(), 43);
    }
};

TEST_F(DesktopLoginRedeem, GrantsATicketThatTheLoginPageCanExchange) {
    const std::string verifier = *secret();
    const std::string code = authorize(verifier);
    ASSERT_TRUE(valid_key(code)) << code;
    auto ticket = redeem(redemption(code, verifier));
    ASSERT_TRUE(ticket) << ticket.error().text;
    EXPECT_TRUE(valid_key(*ticket));

    const Json logged = service.requests();
    ASSERT_FALSE(logged.empty());
    const Json& sent = logged.back();
    EXPECT_EQ(sent["method"], "POST");
    EXPECT_EQ(sent["path"], "/oauth/codex/token");
    EXPECT_EQ(sent["headers"]["content-type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(sent["body"], "grant_type=authorization_code&client_id=lumetra-mac&resource=" +
                                url::percent_encode_form(service.origin() + "/guest") +
                                "&redirect_uri=http%3A%2F%2F127.0.0.1%3A41000%2Flumetra-auth&code=" + code +
                                "&code_verifier=" + verifier);

    // The same code never works twice.
    auto again = redeem(redemption(code, verifier));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, not_confirmed);
}

TEST_F(DesktopLoginRedeem, WrongVerifierIsNotConfirmed) {
    const std::string code = authorize(*secret());
    auto ticket = redeem(redemption(code, *secret()));
    ASSERT_FALSE(ticket);
    EXPECT_EQ(ticket.error().text, not_confirmed);
}

TEST_F(DesktopLoginRedeem, RepliesOfTheTokenEndpoint) {
    const std::string ticket_body = R"({"ticket":")" + std::string(key_b) + R"("})";
    struct Case {
        Json fault;
        std::string_view message;  // empty: success
    };
    const Case cases[] = {
        {{{"status", 201}, {"body", ticket_body}}, ""},
        {{{"status", 299}, {"body", ticket_body}, {"chunks", {5, 7}}}, ""},
        {{{"status", 302}, {"body", ticket_body}, {"headers", {{"Location", "/elsewhere"}}}}, not_confirmed},
        {{{"status", 500}, {"body", ticket_body}}, not_confirmed},
        {{{"body", "ticket=" + std::string(key_b)}}, invalid_reply},
        {{{"body", ticket_body}, {"dropAfterBytes", 10}}, invalid_reply},
        {{{"body", "{"}, {"bodySize", token_reply_limit + 1}, {"fill", " "}}, invalid_reply},
        {{{"body", R"({"ticket":null})"}}, no_ticket},
        {{{"body", R"({"ticket":")" + std::string(key_b.substr(1)) + R"("})"}}, no_ticket},
        {{{"body", R"({"token":")" + std::string(key_b) + R"("})"}}, no_ticket},
        {{{"body", R"([")" + std::string(key_b) + R"("])"}}, no_ticket},
        {{{"status", 204}}, invalid_reply},
    };
    for (const Case& c : cases) {
        service.reset();
        Json fault = c.fault;
        fault["path"] = "/oauth/codex/token";
        service.fault(fault);
        auto ticket = redeem(redemption(std::string(key_a), std::string(key_b)));
        if (c.message.empty()) {
            ASSERT_TRUE(ticket) << ticket.error().text << " " << fault.dump();
            EXPECT_EQ(*ticket, key_b);
        } else {
            ASSERT_FALSE(ticket) << fault.dump();
            EXPECT_EQ(ticket.error().text, c.message) << fault.dump();
        }
    }
}

TEST(DesktopLoginRedeemOffline, NothingListening) {
    // A port that was just free: nothing answers there.
    auto listener = Listener::bind_loopback();
    ASSERT_TRUE(listener);
    const std::string closed_origin = "https://127.0.0.1:" + std::to_string(listener->port);
    listener->socket = Socket();
    auto ticket = redeem({closed_origin, "", redirect_uri_for(41000), std::string(key_a), std::string(key_b)});
    ASSERT_FALSE(ticket);
    EXPECT_EQ(ticket.error().text, no_connection);
}

}  // namespace
}  // namespace lumetra::desktop_login
