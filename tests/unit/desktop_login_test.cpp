// The browser sign-in without a window: keys and the PKCE challenge, the authorization address, the loopback
// listener against real sockets, and the code redemption against the development service.
#include "hosted/desktop_login.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>

#include "net/url.h"
#include "support/devservice.h"

namespace lumetra::desktop_login {
namespace {

constexpr std::string_view key_a = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCde";
constexpr std::string_view key_b = "zyxwvutsrqponmlkjihgfedcbaZYXWVUTSRQPONML-_";
constexpr std::string_view origin = "https://localhost:8443";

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
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        const timeval limit{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~Client() { ::close(fd_); }

    bool send(std::string_view bytes) {
        return connected_ &&
               ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // Everything up to the server's close.
    std::string read_all() {
        std::string out;
        char buffer[4096];
        ssize_t got = 0;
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

std::string good_query(std::string_view code = key_b) {
    return "code=" + std::string(code) + "&state=" + std::string(key_a) + "&iss=https%3A%2F%2Flocalhost%3A8443";
}

TEST(DesktopLoginKeys, KeysSecretsAndTheChallenge) {
    struct Case {
        std::string text;
        bool valid;
    };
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
    ASSERT_TRUE(listener) << listener.error();
    const std::uint16_t port = listener->port;
    ASSERT_NE(port, 0);
    auto received = std::async(std::launch::async, [listener = std::move(*listener), port]() mutable {
        return receive(std::move(listener), expected_for(port), std::chrono::seconds(60));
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
        // A connection that never sends a line is given up after the socket timeout, and waiting goes on.
        Client silent(port);
        EXPECT_EQ(silent.read_all(), page(status_bad_request, browser_mismatch));
    }

    Client browser(port);
    ASSERT_TRUE(browser.send(redirect_line(good_query()) + "Host: 127.0.0.1\r\n\r\n"));
    auto callback = received.get();
    ASSERT_TRUE(callback) << callback.error();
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
    const auto received = receive(std::move(*listener), expected_for(port), std::chrono::milliseconds(300));
    ASSERT_FALSE(received);
    EXPECT_EQ(received.error(), not_completed);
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
    ASSERT_TRUE(callback) << callback.error();
    EXPECT_EQ(callback->code, key_b);
    callback->connection = Socket();
    browser.join();
}

class DesktopLoginRedeem : public ::testing::Test {
protected:
    test::DevService& service = test::DevService::shared();
    void SetUp() override { service.reset(); }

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
        handlers.on_head = [&](const net::ReplyHead& head) {
            if (const std::string* found = head.find("location")) {
                location = *found;
            }
            return net::Flow::stop;
        };
        (void)service.client().send(request, handlers);
        const std::string marker = "?code=";
        const auto at = location.find(marker);
        return at == std::string::npos ? std::string() : location.substr(at + marker.size(), 43);
    }
};

TEST_F(DesktopLoginRedeem, GrantsATicketThatTheLoginPageCanExchange) {
    const std::string verifier = *secret();
    const std::string code = authorize(verifier);
    ASSERT_TRUE(valid_key(code)) << code;
    auto ticket = redeem(redemption(code, verifier));
    ASSERT_TRUE(ticket) << ticket.error();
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
    EXPECT_EQ(again.error(), not_confirmed);
}

TEST_F(DesktopLoginRedeem, WrongVerifierIsNotConfirmed) {
    const std::string code = authorize(*secret());
    auto ticket = redeem(redemption(code, *secret()));
    ASSERT_FALSE(ticket);
    EXPECT_EQ(ticket.error(), not_confirmed);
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
            ASSERT_TRUE(ticket) << ticket.error() << " " << fault.dump();
            EXPECT_EQ(*ticket, key_b);
        } else {
            ASSERT_FALSE(ticket) << fault.dump();
            EXPECT_EQ(ticket.error(), c.message) << fault.dump();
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
    EXPECT_EQ(ticket.error(), no_connection);
}

}  // namespace
}  // namespace lumetra::desktop_login
