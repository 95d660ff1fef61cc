/*
 * Checks the updates command, which reads an event stream and notifies the page's channel of its
 * data lines. Tests with a fixed reply use stream, which sets a fault on the feed path and runs
 * the command to its end. Tests that act on an open stream use start, then push events or change
 * the session or channel, and take the answer from the future.
 */
#include <gtest/gtest.h>

#include <future>

#include "broker/activity.h"
#include "support/fixture.h"

namespace lumetra {
namespace {

using test::message_of;

constexpr std::string_view events_path = test::feed_path;
constexpr std::string_view channel_args = R"({"change":{"__lumetraChannel":1}})";

class Updates : public test::BrokerFixture {
protected:
    Answer stream(const Json& fault) {
        Json spec = fault;
        spec["path"] = events_path;
        service.fault(spec);
        return run("updates", channel_args);
    }
    std::future<Answer> start() {
        // Shared between this function and the reply callback, so the promise is still there when
        // the answer comes after start has returned.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        // Taken before the dispatch, so the wait below counts only streams opened from here on.
        // Without that wait, an event pushed right after start could find no open stream.
        const auto mark = service.stream_mark();
        dispatcher->dispatch(
            "updates", channel_args, [promise](const Answer& a) { promise->set_value(a); },
            [this](std::uint64_t) { return channel; });
        EXPECT_TRUE(service.wait_for_streams(events_path, 1, mark));
        return future;
    }
};

TEST_F(Updates, OneNotificationPerDataLine) {
    // Nine lines give three notifications: an empty value and a trailing carriage return still
    // count, while the bare word without a colon does not.
    auto answer = stream({{"lines",
                           {"event: change", "id: 7", ": comment", "", "data: {\"a\":1}", "data:", "data",
                            "data: two\r", "retry: 10"}}});
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(answer->json, "null");
    EXPECT_EQ(channel->count, 3);
    const Json log = service.requests();
    EXPECT_EQ(log[0]["headers"]["accept"], "text/event-stream");
}

TEST_F(Updates, LineSplitOverThreeChunks) {
    const std::string body = "data: {\"kind\":\"update\"}\n";
    // The first chunk is just the five bytes "data:", which must not count as a line before its
    // line feed arrives.
    auto answer = stream({{"body", body}, {"chunks", {5, 9}}, {"chunkDelay", 0.05}});
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(channel->count, 1);
}

TEST_F(Updates, UnfinishedLastLineIsDropped) {
    // Only the first line ends in a line feed. The second is dropped without an error, because the
    // body itself ends normally.
    auto answer = stream({{"body", "data: a\ndata: b"}, {"chunked", true}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(channel->count, 1);
}

TEST_F(Updates, LineLimitCountsTheLineFeed) {
    // Five bytes of prefix, limit - 6 of filler and the line feed make exactly the limit.
    const std::string exact = "data:" + std::string(activity_line_limit - 6, 'x') + "\n";
    auto answer = stream({{"body", exact}, {"chunked", true}});
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(channel->count, 1);

    service.reset();
    // One more filler byte makes limit + 1. The first chunk carries limit bytes without a line
    // feed, which then arrives separately.
    const std::string over = "data:" + std::string(activity_line_limit - 5, 'x') + "\n";
    answer = stream({{"body", over}, {"chunks", {activity_line_limit}}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, activity_line_too_long);
}

TEST_F(Updates, StatusRuleBeforeAnyNotification) {
    auto answer = stream({{"status", 401}, {"lines", {"data: x"}}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, session_expired);
    EXPECT_EQ(channel->count, 0);
}

TEST_F(Updates, DroppedStreamIsAnInterruption) {
    // Blank lines notify nobody, and the connection breaks after 100 of the 1000 bytes, so this
    // differs from a body that ends normally inside a line.
    auto answer = stream({{"body", std::string(1000, '\n')}, {"chunked", true}, {"dropAfterBytes", 100}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, activity_interrupted);
}

TEST_F(Updates, LiveEventsUntilTheStreamCloses) {
    auto pending = start();
    EXPECT_EQ(service.events({{"lines", {"data: 1", "data: 2"}}}), 1);
    EXPECT_EQ(service.events({{"close", true}}), 1);
    auto answer = pending.get();
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(channel->count, 2);
}

TEST_F(Updates, DisconnectEndsWithTheSessionMessage) {
    auto pending = start();
    // The session changes before the line is sent, so that line arrives under the new state and
    // must not be notified.
    change_session(std::nullopt);
    service.events({{"lines", {"data: 1"}}});
    auto answer = pending.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, connect_workspace);
    EXPECT_EQ(channel->count, 0);
}

TEST_F(Updates, AnotherUserEndsQuietly) {
    auto pending = start();
    // A replaced token gives a success, unlike the missing token of the test above, which gives an
    // error.
    change_session("someone-else");
    service.events({{"lines", {"data: 1"}}});
    auto answer = pending.get();
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(channel->count, 0);
}

TEST_F(Updates, ClosedChannelEndsQuietly) {
    auto pending = start();
    channel->closed = true;
    service.events({{"lines", {"data: 1"}}});
    auto answer = pending.get();
    ASSERT_TRUE(answer) << message_of(answer);
}

TEST_F(Updates, SignedOutSendsNothing) {
    change_session(std::nullopt);
    auto answer = run("updates", channel_args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, connect_workspace);
    // An empty log shows that the command was refused before any request went out.
    EXPECT_EQ(service.requests().size(), 0U);
}

TEST_F(Updates, AQuietStreamEndsSoonAfterItsPageHasGone) {
    auto pending = start();
    channel->closed = true;  // no line follows: only the page's going can end it
    auto answer = pending.get();
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(answer->json, "null");
}

}  // namespace
}  // namespace lumetra
