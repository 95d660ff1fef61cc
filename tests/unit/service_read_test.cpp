// The shared service-read conventions over real TLS against the development service.
#include <gtest/gtest.h>

#include "broker/broker.h"
#include "support/devservice.h"

namespace lumetra {
namespace {

using test::DevService;

// The path as the service sees it: read() asks the broker for /api/probe, and the request arrives
// with /native in front.
constexpr std::string_view probe_path = "/native/api/probe";
constexpr std::string_view unreachable = "Could not reach Lumetra.";

class ServiceRead : public ::testing::Test {
protected:
    // The service is shared between tests, so what an earlier one set up or logged is cleared
    // first. The header test relies on this when it expects a log of exactly one request.
    void SetUp() override { service().reset(); }
    static DevService& service() { return DevService::shared(); }

    // The default limit is 8 MiB, 8 * 1024 * 1024 bytes. Each call takes a broker from the service
    // and passes the sentence to report when no response comes.
    Result<Buffer> read(std::size_t limit = 8'388'608) {
        auto broker = service().broker();
        return broker->bytes(broker->get("/api/probe", test::dev_token), limit, unreachable);
    }
};

TEST_F(ServiceRead, StatusRule) {
    struct Case {
        int status;
        std::string_view message;  // empty for success
    };
    // Only 200 counts as success: 201, 204 and 206 are refused although they are in the 2xx range.
    // 401 and 403 have sentences of their own, and the others name the status.
    const Case cases[] = {
        {200, ""},
        {201, "Lumetra returned HTTP 201."},
        {204, "Lumetra returned HTTP 204."},
        {206, "Lumetra returned HTTP 206."},
        {401, "Lumetra session expired. Connect again."},
        {403, "This session cannot read the Lumetra workspace."},
        {404, "Lumetra returned HTTP 404."},
        {500, "Lumetra returned HTTP 500."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        service().reset();
        // A 204 response has no body in HTTP, so that case sends an empty one.
        service().fault({{"path", probe_path}, {"status", c.status}, {"body", c.status == 204 ? "" : "{}"}});
        auto body = read();
        if (c.message.empty()) {
            ASSERT_TRUE(body);
            EXPECT_EQ(body->view(), "{}");
        } else {
            ASSERT_FALSE(body);
            EXPECT_EQ(body.error().text, c.message);
        }
    }
}

TEST_F(ServiceRead, RedirectIsNeitherFollowedNorAccepted) {
    service().fault({{"path", probe_path},
                     {"status", 302},
                     {"headers", {{"Location", service().origin() + "/native/api/redirect-target"}}},
                     {"body", ""}});
    auto body = read();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text, "Lumetra returned HTTP 302.");
    // The target is on the same origin, so a client that followed the redirect would have left a
    // request in this log.
    EXPECT_EQ(service().count_requests("/native/api/redirect-target"), 0U);
}

TEST_F(ServiceRead, RefusedStatusLeavesALargeBodyUnread) {
    // The body is 64 MiB, eight times the limit read() uses. Reading it before judging the status
    // would end in the limit error instead of the expired session.
    service().fault({{"path", probe_path}, {"status", 401}, {"bodySize", 64 * 1024 * 1024}});
    auto body = read();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text, session_expired);
}

TEST_F(ServiceRead, ByteLimitIsExact) {
    constexpr std::size_t limit = 8'388'608;
    struct Case {
        std::size_t size;
        // Sizes of the leading chunks; the rest of the body follows as the last one. With {limit /
        // 2, limit / 4} that is 4,194,304 and 2,097,152 bytes, then another 2,097,152. An empty
        // array leaves the setting out.
        Json chunks;
        bool accepted;
    };
    const Case cases[] = {
        {limit, Json::array(), true},
        {limit, Json::array({limit / 2, limit / 4}), true},
        {limit + 1, Json::array(), false},
        {limit + 1, Json::array({limit}), false},  // the excess arrives alone, in the last chunk
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " in " << c.chunks);
        service().reset();
        Json spec = {{"path", probe_path}, {"bodySize", c.size}};
        if (!c.chunks.empty()) {
            spec["chunks"] = c.chunks;
        }
        service().fault(spec);
        auto body = read(limit);
        if (c.accepted) {
            ASSERT_TRUE(body);
            EXPECT_EQ(body->size(), c.size);
        } else {
            ASSERT_FALSE(body);
            // One byte over is enough, and nothing of the body is handed back, even when the first
            // chunk alone filled the limit exactly.
            EXPECT_EQ(body.error().text, reader_limit_exceeded);
        }
    }
}

TEST_F(ServiceRead, CookieIsTheOnlyHeaderOfOurOwn) {
    service().fault({{"path", probe_path}, {"body", "{}"}});
    ASSERT_TRUE(read());
    const Json log = service().requests();
    ASSERT_EQ(log.size(), 1U);
    const Json& headers = log[0]["headers"];
    EXPECT_EQ(headers.value("cookie", ""), "lumetra_session=" + std::string(test::dev_token));
    // HTTP clients commonly add these two by themselves, so their absence has to be checked.
    EXPECT_FALSE(headers.contains("user-agent"));
    EXPECT_FALSE(headers.contains("accept"));
    EXPECT_EQ(log[0]["path"], "/native/api/probe");
}

TEST_F(ServiceRead, DroppedBodyIsAnInterruption) {
    // The connection ends after 5,000 of 100,000 bytes. The caller must get an error, not the part
    // that arrived.
    service().fault({{"path", probe_path}, {"bodySize", 100000}, {"dropAfterBytes", 5000}});
    auto body = read();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text, connection_interrupted);
}

// These two take the real client limits: 18 seconds each.
TEST_F(ServiceRead, StallAfterTheHeadIsAnInterruption) {
    // The head has arrived by then, so the failure is an interruption and not the unreachable
    // sentence of the next test.
    service().fault({{"path", probe_path}, {"bodySize", 10}, {"stallAfterHead", 30}});
    auto body = read();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text, connection_interrupted);
}

TEST_F(ServiceRead, SilentServerIsUnreachable) {
    // No head comes at all, so the read reports the caller's own sentence, as for a refused
    // connection.
    service().fault({{"path", probe_path}, {"neverAnswer", true}});
    auto body = read();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text, unreachable);
}

TEST(ServiceReadOffline, ClosedPortIsUnreachable) {
    auto client = net::HttpClient::create(test::dev_client_options());
    ASSERT_TRUE(client);
    // Nothing is expected to listen on this port, so the read fails while connecting and needs no
    // fault from the service.
    Broker broker(std::move(*client), "token", ServiceSettings{"https://localhost:1", "app.lumetra.test"});
    auto body = broker.bytes(broker.get("/api/view/lumetras", "token"), 100, unreachable);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text, unreachable);
}

TEST(ServiceReadOffline, UntrustedServerIsUnreachable) {
    // Without the development anchor the service's certificate does not verify.
    auto client = net::HttpClient::create({});
    ASSERT_TRUE(client);
    // The service is running at this origin and other tests reach it, so the certificate is what
    // makes the read fail. The caller sees the same sentence as for a closed port.
    Broker broker(std::move(*client), "token", ServiceSettings{DevService::shared().origin(), "app.lumetra.test"});
    auto body = broker.bytes(broker.get("/api/view/lumetras", "token"), 100, unreachable);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().text, unreachable);
}

}  // namespace
}  // namespace lumetra
