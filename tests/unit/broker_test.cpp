/*
 * Checks the broker's session state and the requests it builds, without a network: the broker gets
 * a made-up origin and no request is sent. Tests reach the locked state through session_state and
 * governor_state, then compare it with what current and get return.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "broker/broker.h"
#include "support/broker_locks.h"
#include "support/devservice.h"

namespace lumetra {
namespace {

std::unique_ptr<Broker> offline_broker(std::optional<std::string> token) {
    auto client = net::HttpClient::create({});
    return std::make_unique<Broker>(std::move(*client), std::move(token),
                                    ServiceSettings{"https://lumetra.test", "app.lumetra.test"});
}

TEST(BrokerCurrent, GivesGenerationAndToken) {
    auto broker = offline_broker("abc");
    // The temporary lock is released at the end of this statement, before current needs the state.
    test::session_state(*broker).lock()->generation = 7;
    auto key = broker->current();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->generation, 7U);
    EXPECT_EQ(key->token, "abc");
}

TEST(BrokerCurrent, SignedOut) {
    auto key = offline_broker(std::nullopt)->current();
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().text, "Connect your Lumetra workspace.");
}

TEST(BrokerCurrent, HolderThatFailedLeavesTheStateUnreadable) {
    auto broker = offline_broker("abc");
    try {
        // The exception destroys this holder while the stack unwinds. The state then counts as
        // unreadable, because the update may have stopped halfway, as here with the generation
        // already set.
        auto held = test::session_state(*broker).lock();
        held->generation = 1;
        throw std::runtime_error("failed mid-update");
    } catch (const std::runtime_error&) {
    }
    for (int i = 0; i < 2; ++i) {  // the mark stays, and the lock is still released each time
        auto key = broker->current();
        ASSERT_FALSE(key);
        EXPECT_EQ(key.error().text, "Connection state unavailable.");
    }
}

TEST(BrokerGet, NativeAddressWithSensitiveCookie) {
    auto broker = offline_broker("abc");
    // The path gains the origin and the /native prefix and keeps its query. The cookie carries the
    // token passed in, tok-1, not the broker's own abc.
    const net::Request request = broker->get("/api/view/lumetras?x=1", "tok-1");
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url, "https://lumetra.test/native/api/view/lumetras?x=1");
    ASSERT_EQ(request.headers.size(), 1U);
    EXPECT_EQ(request.headers[0].name, "Cookie");
    EXPECT_EQ(request.headers[0].value, "lumetra_session=tok-1");
    // The mark matters because the value is the session token itself.
    EXPECT_EQ(request.headers[0].sensitivity, net::Sensitivity::sensitive);
}

TEST(BrokerState, StartsEmpty) {
    auto broker = offline_broker(std::nullopt);
    // Each check takes the lock afresh and lets it go at the end of its statement, so the two do
    // not block each other.
    EXPECT_EQ(test::session_state(*broker).lock()->generation, 0U);
    EXPECT_TRUE(test::session_state(*broker).lock()->executions.empty());
    EXPECT_EQ(broker->crew_stream_generation.load(), 0U);
    EXPECT_FALSE(test::governor_state(*broker).lock()->has_value());
}

}  // namespace
}  // namespace lumetra
