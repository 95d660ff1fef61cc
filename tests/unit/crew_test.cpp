/*
 * Exercises the crew calls, from listing rooms to following a room's change events, by running
 * them through the broker against the development service, and checks both the answer the page
 * gets and the request the service logged. Replies the service would not give by itself are queued
 * as faults before the call that should meet them. The live stream tests run the call in the
 * background instead: they wait until the service holds the stream, push events into it and read
 * the answer from a future once something ends it. The last tests need no service and check how
 * answers and room names are found in plain JSON.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "broker/crew.h"
#include "support/fixture.h"

namespace lumetra {
namespace {

using test::message_of;

constexpr std::string_view agent = "mica";
constexpr std::string_view room = "3b7e0c52-9d41-4f6a-8e23-c1a5b0f49d17";
constexpr std::string_view request_id = "0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6a";
constexpr std::string_view chat = test::crew_path;

// Gives one event line without its line ending, so that callers can choose how it ends or add to
// it. The defaults name the room the tests listen to; passing another agent makes an event that
// belongs elsewhere.
std::string changed(std::string_view a = agent, std::string_view s = room) {
    return "data: " + to_text(Json{{"schema", "lumetra.crew-room-changed/1"}, {"agentId", a}, {"nativeSessionId", s}});
}

// Every helper here speaks for the same agent and room, so a test that needs another identity
// builds its own arguments. The channel that counts notifications comes from the base fixture
// unless a test passes its own.
class Crew : public test::BrokerFixture {
protected:
    Json room_args() { return {{"agent", agent}, {"session", room}}; }
    // A null message asks what became of an earlier delivery and goes out as the action "verify";
    // a text goes out as "send". Both use the same request id, which is how a later verify finds
    // the message sent before it.
    Answer deliver(Json message) {
        Json args = room_args();
        args["requestId"] = request_id;
        args["message"] = std::move(message);
        return run("crew_delivery", to_text(args));
    }
    // The fault serves a single POST, after which the service answers by itself again. Each call
    // to this must therefore be followed by the request it is meant for, or the reply is left over
    // for a later one.
    void relay_reply(const Json& reply) {
        service.fault({{"path", chat}, {"method", "POST"}, {"body", to_text(reply)}, {"times", 1}});
    }
    // Reads the newest logged request and parses its body without checking, so it belongs right
    // after a call that posted JSON. After a stream's GET there would be no such body to read.
    Json sent_body() { return *parse_json(service.requests().back()["body"].get<std::string>()); }

    // Starts crew_events on `on` and waits until the service holds that call's own stream.
    std::future<Answer> open_stream(const std::shared_ptr<test::CountingChannel>& on) {
        // The callback shares ownership of the promise because the answer arrives long after this
        // function has returned.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        Json args = room_args();
        args["change"] = {{"__lumetraChannel", 1}};
        // The mark must be taken before the dispatch. Taken afterwards, it could already lie
        // behind the new stream, and the wait below would miss it.
        mark_ = service.stream_mark();
        // The channel number in the arguments is not looked at here: the resolver hands back `on`
        // whatever it is asked for, which lets two streams report to separate channels.
        dispatcher->dispatch(
            "crew_events", to_text(args), [promise](const Answer& a) { promise->set_value(a); },
            [on](std::uint64_t) { return on; });
        // Without this wait an event could be pushed before the service has a stream to carry it,
        // and the test would lose it.
        EXPECT_TRUE(service.wait_for_streams(chat, 1, mark_));
        return future;
    }
    // One change event on the stream that the last open_stream opened.
    int push_change() { return service.events({{"path", chat}, {"lines", {changed()}}, {"after", mark_}}); }

    // Overwritten by each open_stream, so after a second call push_change no longer addresses the
    // first stream.
    std::uint64_t mark_ = 0;
    // Runs crew_events to its end in the foreground with the fault as the service's reply. The
    // fault has to finish or break off the body, as nothing else here ends the call.
    Answer stream_of(const Json& fault) {
        service.fault(fault);
        Json args = room_args();
        args["change"] = {{"__lumetraChannel", 1}};
        return run("crew_events", to_text(args));
    }
};

TEST_F(Crew, RoomsHistoryAndDeliveryAgainstTheRelay) {
    auto rooms = run("crew_rooms");
    ASSERT_TRUE(rooms) << message_of(rooms);
    EXPECT_EQ((*parse_json(rooms->json))[0]["agentId"], agent);
    const Json logged = service.requests()[0];
    EXPECT_EQ(logged["method"], "POST");
    EXPECT_EQ(logged["headers"]["origin"], service.origin());
    EXPECT_EQ(logged["headers"]["x-telemetry-action"], "draft");
    EXPECT_EQ(sent_body(), (Json{{"action", "rooms"}}));

    // The three deliveries build on each other: verify finds nothing, the send is accepted, and
    // the same verify then finds the message. The text is compared with its outer spaces, which
    // must reach the service untouched.
    EXPECT_EQ(message_of(deliver(nullptr)), "(success) \"rejected\"");  // nothing was sent under this identity
    EXPECT_EQ(sent_body(),
              (Json{{"action", "verify"}, {"agentId", agent}, {"nativeSessionId", room}, {"requestId", request_id}}));
    EXPECT_EQ(message_of(deliver("  Please check the teardown date. ")), "(success) \"accepted\"");
    EXPECT_EQ(sent_body()["text"], "  Please check the teardown date. ");
    EXPECT_EQ(message_of(deliver(nullptr)), "(success) \"accepted\"");

    auto history = run("crew_history", to_text(room_args()));
    ASSERT_TRUE(history) << message_of(history);
    const Json items = *parse_json(history->json);
    EXPECT_EQ(items.back()["request_id"], request_id);
}

// What the native watch follows: the user's accepted messages, each once, the newest few, for this session only.
TEST_F(Crew, AcceptedDeliveriesAwaitTheirAnswerUntilTheSessionEnds) {
    // Looks the session state up anew on each call, so it can also be used after the session has
    // ended.
    const auto awaited = [&] {
        std::vector<std::string> ids;
        for (const AwaitedReply& one : test::session_state(*broker).lock()->awaited) {
            EXPECT_EQ(one.agent, agent);
            EXPECT_EQ(one.session, room);
            ids.push_back(one.request_id);
        }
        return ids;
    };
    EXPECT_EQ(message_of(deliver(nullptr)), "(success) \"rejected\"");
    EXPECT_TRUE(awaited().empty());
    EXPECT_EQ(message_of(deliver("Please check the teardown date.")), "(success) \"accepted\"");
    EXPECT_EQ(message_of(deliver(nullptr)), "(success) \"accepted\"");  // verified again: still one
    EXPECT_EQ(awaited(), std::vector<std::string>{std::string(request_id)});

    // Two digits complete the last group of the identity to twelve: n = 0 ends in "4e10", n = 5 in
    // "4e15". This holds up to n = 89; beyond that a third digit would make it malformed.
    const auto identity = [](std::size_t n) { return "1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e" + std::to_string(10 + n); };
    // One reply is already awaited, so these bring the total to one more than the limit and push
    // out request_id. That is why the list then starts with identity(0).
    for (std::size_t n = 0; n < awaited_replies_limit; ++n) {
        Json args = room_args();
        args["requestId"] = identity(n);
        args["message"] = "Message " + std::to_string(n);
        ASSERT_TRUE(run("crew_delivery", to_text(args)));
    }
    const auto kept = awaited();
    ASSERT_EQ(kept.size(), awaited_replies_limit);
    EXPECT_EQ(kept.front(), identity(0));  // the oldest was given up
    EXPECT_EQ(kept.back(), identity(awaited_replies_limit - 1));

    ASSERT_TRUE(broker->end_session());
    EXPECT_TRUE(awaited().empty());
}

TEST_F(Crew, RepliesMustNameTheRoomAndRequest) {
    const Json binding = {{"agentId", agent}, {"nativeSessionId", room}};
    // The session is right but the agent is not, so matching one half of the binding is not
    // enough.
    relay_reply({{"schema", "crew.chat-history/1"},
                 {"binding", {{"agentId", "delta"}, {"nativeSessionId", room}}},
                 {"items", Json::array()}});
    EXPECT_EQ(message_of(run("crew_history", to_text(room_args()))), history_mismatch);
    // Here both names are right, but they stand outside a binding and items is not a list.
    relay_reply({{"schema", "crew.chat-history/1"}, {"agentId", agent}, {"nativeSessionId", room}, {"items", {}}});
    EXPECT_EQ(message_of(run("crew_history", to_text(room_args()))), history_mismatch);
    relay_reply({{"schema", "lumetra.crew-rooms/2"}, {"rooms", Json::array()}});
    EXPECT_EQ(message_of(run("crew_rooms")), roster_unavailable);

    // A sound reply except that it has no state. Each case lays its changes over it, adding keys
    // or replacing them, so a refusal comes from those changes alone.
    const Json send = {{"schema", "crew.chat-send/1"}, {"binding", binding}, {"requestId", request_id}};
    struct Case {
        Json changes;
        std::string expected;
    };
    // Only "accepted" needs an acknowledgement, and it must equal the request id; the wrong ids
    // differ from it in the last digit alone. An unknown state or a foreign schema leaves the
    // delivery unconfirmed rather than rejected, since the message may have arrived.
    const Case cases[] = {
        {{{"state", "accepted"}, {"acknowledgementId", request_id}}, "(success) \"accepted\""},
        {{{"state", "uncertain"}}, "(success) \"uncertain\""},
        {{{"state", "rejected"}}, "(success) \"rejected\""},
        {{{"state", "accepted"}}, std::string(delivery_unconfirmed)},
        {{{"state", "accepted"}, {"acknowledgementId", "0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6b"}},
         std::string(delivery_unconfirmed)},
        {{{"state", "delivered"}}, std::string(delivery_unconfirmed)},
        {{{"state", "uncertain"}, {"requestId", "0d9e8f7a-6b5c-4d3e-8f2a-1b0c9d8e7f6b"}},
         std::string(delivery_unconfirmed)},
        {{{"state", "uncertain"}, {"schema", "crew.chat-history/1"}}, std::string(delivery_unconfirmed)},
    };
    for (const auto& c : cases) {
        Json reply = send;
        reply.update(c.changes);
        relay_reply(reply);
        EXPECT_EQ(message_of(deliver(nullptr)), c.expected) << to_text(reply);
    }
    // Two replies are queued and used in order. The first is valid JSON, a string, and fails as a
    // delivery reply; the second is not JSON at all and gets a different message.
    relay_reply(Json("not an object"));
    service.fault({{"path", chat}, {"method", "POST"}, {"body", "<html>"}, {"times", 1}});
    EXPECT_EQ(message_of(deliver(nullptr)), delivery_unconfirmed);
    EXPECT_EQ(message_of(deliver(nullptr)), room_reply_invalid);
}

TEST_F(Crew, IdentityAndMessageBoundsSendNothing) {
    // Exactly 10,000 characters: 4,000 of two bytes and 6,000 of one. It is accepted further down,
    // so the character limit is not counted in bytes.
    std::string at_limit;
    for (int i = 0; i < 10'000; ++i) {
        at_limit += i < 4'000 ? "\u00e9" : "e";  // 14,000 bytes
    }
    // Well under 10,000 characters and still refused, which shows a second limit in bytes,
    // somewhere from 14,000 up to 18,002.
    std::string three_byte;
    for (int i = 0; i < 6'001; ++i) {
        three_byte += "\u20ac";  // 18,003 bytes in 6,001 characters
    }
    EXPECT_EQ(message_of(deliver("   \n")), message_invalid);
    EXPECT_EQ(message_of(deliver(std::string(10'001, 'm'))), message_invalid);
    EXPECT_EQ(message_of(deliver(three_byte)), message_invalid);

    // In turn: an agent of 65 characters, a leading hyphen, a dot, a session in capitals, and a
    // session one digit short. An agent of 64 characters passes at the end of the test.
    const std::pair<std::string, std::string> bad_rooms[] = {
        {std::string(65, 'a'), std::string(room)},
        {"-mica", std::string(room)},
        {"mica.x", std::string(room)},
        {std::string(agent), "3B7E0C52-9D41-4F6A-8E23-C1A5B0F49D17"},
        {std::string(agent), "3b7e0c52-9d41-4f6a-8e23-c1a5b0f49d1"},
    };
    for (const auto& [a, s] : bad_rooms) {
        EXPECT_EQ(message_of(run("crew_history", to_text(Json{{"agent", a}, {"session", s}}))), crew_session_invalid);
        EXPECT_EQ(message_of(run("crew_events",
                                 to_text(Json{{"agent", a}, {"session", s}, {"change", {{"__lumetraChannel", 1}}}}))),
                  crew_session_invalid);
        EXPECT_EQ(
            message_of(run("crew_delivery", to_text(Json{{"agent", a}, {"session", s}, {"requestId", request_id}}))),
            delivery_identity_invalid);
    }
    EXPECT_EQ(message_of(run("crew_delivery", to_text(Json{{"agent", agent}, {"session", room}, {"requestId", "x"}}))),
              delivery_identity_invalid);
    // The log covers the whole test so far, so none of the refusals above reached the service.
    EXPECT_EQ(service.requests().size(), 0U);

    EXPECT_TRUE(deliver(at_limit));
    EXPECT_EQ(sent_body()["action"], "send");
    EXPECT_TRUE(run("crew_history", to_text(Json{{"agent", std::string(64, 'a')}, {"session", room}})).error().text ==
                "Lumetra returned HTTP 404.");  // a well-formed identity reaches the service
}

TEST_F(Crew, StreamNotifiesPerEventLine) {
    // Lines that are not events, two events in one chunk, then one event split over two chunks.
    const std::string event = changed();
    // The first data line has no space after its colon and is not counted, which leaves two events
    // in this part, one ended by a line feed and one by CR LF.
    const std::string head =
        "event: changed\n\n: comment\ndata:" + event.substr(6) + "\n" + event + "\n" + event + "\r\n";
    const std::string body = head + event + "\n";
    // The first chunk ends 20 bytes into the last event, after "data: " and 14 bytes of its JSON.
    // The reader must keep that piece until the rest arrives, or the count would stay at 2.
    auto answer = stream_of({{"path", chat},
                             {"method", "GET"},
                             {"headers", {{"Content-Type", "text/event-stream"}}},
                             {"body", body},
                             {"chunks", {head.size() + 20}}});
    EXPECT_EQ(message_of(answer), "(success) null");
    EXPECT_EQ(channel->count, 3);
    const Json sent = service.requests().back();
    EXPECT_EQ(sent["path"],
              std::string(chat) + "?agentId=" + std::string(agent) + "&nativeSessionId=" + std::string(room));
    EXPECT_EQ(sent["headers"]["accept"], "text/event-stream");
}

TEST_F(Crew, StreamFailures) {
    const Json event_stream = {{"Content-Type", "text/event-stream"}};
    struct Case {
        Json fault;
        std::string expected;
        int notifications;
    };
    std::string limit_line =
        "data: " +
        to_text(Json{
            {"schema", "lumetra.crew-room-changed/1"}, {"agentId", agent}, {"nativeSessionId", room}, {"zpad", ""}});
    // Fills the empty "zpad" value by inserting before the closing quote and brace, which brings
    // the line to exactly 4,096 bytes. It relies on "zpad" being written as the last key.
    limit_line.insert(limit_line.size() - 2, 4'096 - limit_line.size(), 'p');
    ASSERT_EQ(limit_line.size(), 4'096U);
    // The count tells how far a stream got: events before the offending line are still notified,
    // so a good event followed by one for another agent gives 1. The line of 4,096 bytes passes,
    // extra key included, and one byte more is refused.
    const Case cases[] = {
        {{{"lines", {changed()}}}, std::string(crew_stream_unavailable), 0},  // charset parameter
        {{{"lines", {changed()}}, {"headers", {{"Content-Type", "Text/event-stream"}}}},
         std::string(crew_stream_unavailable),
         0},
        {{{"lines", {changed(), changed("delta")}}, {"headers", event_stream}}, std::string(crew_event_elsewhere), 1},
        {{{"lines", {"data: {\"schema\":\"lumetra.crew-room-changed/2\"}"}}, {"headers", event_stream}},
         std::string(crew_event_elsewhere),
         0},
        {{{"lines", {limit_line, changed()}}, {"headers", event_stream}}, "(success) null", 2},
        {{{"lines", {limit_line + "p"}}, {"headers", event_stream}}, std::string(crew_event_too_long), 0},
        {{{"lines", {changed()}}, {"headers", event_stream}, {"dropAfterBytes", 10}},
         std::string(crew_relay_interrupted),
         0},
        {{{"status", 401}}, "Lumetra session expired. Connect again.", 0},
    };
    for (const auto& c : cases) {
        // The cases share one channel, so its count has to start from zero each time.
        channel->count = 0;
        Json fault = c.fault;
        fault["path"] = chat;
        fault["method"] = "GET";
        fault["times"] = 1;
        EXPECT_EQ(message_of(stream_of(fault)), c.expected) << to_text(fault);
        EXPECT_EQ(channel->count, c.notifications) << to_text(fault);
    }
}

TEST_F(Crew, NewerStreamOrStopEndsTheOlderOne) {
    auto first_channel = std::make_shared<test::CountingChannel>();
    auto first = open_stream(first_channel);
    auto second = open_stream(channel);
    // The superseded stream answers null and lets its connection go without waiting for a chunk.
    EXPECT_EQ(message_of(first.get()), "(success) null");
    // One stream is reached, the second, because the mark was moved when it opened.
    EXPECT_EQ(push_change(), 1);
    EXPECT_TRUE(channel->wait_for(1));
    EXPECT_EQ(first_channel->count, 0);

    EXPECT_EQ(message_of(run("stop_crew_events")), "(success) null");
    EXPECT_EQ(message_of(second.get()), "(success) null");
}

TEST_F(Crew, SessionChangesEndTheStream) {
    auto signed_out = open_stream(channel);
    // Signing out ends the stream with an error, unlike a replaced session, which ends it with
    // null. In both cases the event pushed afterwards must not be notified; how many streams that
    // push reached is ignored, as the stream may already be gone.
    change_session(std::nullopt);
    (void)push_change();
    EXPECT_EQ(message_of(signed_out.get()), "Connect your Lumetra workspace.");
    EXPECT_EQ(channel->count, 0);

    change_session(std::string(test::dev_token));
    auto replaced = open_stream(channel);
    ASSERT_EQ(push_change(), 1);
    ASSERT_TRUE(channel->wait_for(1));
    // The token is the same as before, yet setting it again counts as a new session and ends the
    // older stream.
    change_session(std::string(test::dev_token));
    (void)push_change();
    EXPECT_EQ(message_of(replaced.get()), "(success) null");
    EXPECT_EQ(channel->count, 1);
}

TEST_F(Crew, AgentReplyArrivesAsAChangeEvent) {
    auto answer = open_stream(channel);
    ASSERT_EQ(push_change(), 1);
    ASSERT_TRUE(channel->wait_for(1));
    ASSERT_TRUE(deliver("When is the teardown?"));
    // One event for the message itself, one when the agent has answered.
    EXPECT_TRUE(channel->wait_for(3));
    auto history = run("crew_history", to_text(room_args()));
    ASSERT_TRUE(history);
    EXPECT_EQ((*parse_json(history->json)).back()["role"], "assistant");
    // Closing the channel stands for the page going away; the event that follows gives the stream
    // something to notify.
    channel->closed = true;
    (void)push_change();
    EXPECT_EQ(message_of(answer.get()), "(success) null");  // the page went away
}

TEST_F(Crew, AQuietStreamEndsSoonAfterItsPageHasGone) {
    auto answer = open_stream(channel);
    // No event is pushed this time, so the call has to notice the closed channel by itself and
    // then let go of its connection.
    channel->closed = true;
    EXPECT_EQ(message_of(answer.get()), "(success) null");
    EXPECT_TRUE(service.wait_for_streams_closed(chat, mark_));
}

// The answer to a message as the page sees it: an agent's message after it, by time; nothing else counts.
TEST(CrewAnswer, IsAnAgentsMessageAfterTheUsersOwn) {
    // The request id in capitals, for the case that shows identities are compared without regard
    // to case.
    const std::string upper = "0D9E8F7A-6B5C-4D3E-8F2A-1B0C9D8E7F6A";
    const auto user = [](std::string_view id, double at) {
        return Json{{"role", "user"}, {"text", "?"}, {"created_at", at}, {"request_id", id}};
    };
    const auto agent_said = [](double at) { return Json{{"role", "assistant"}, {"text", "!"}, {"created_at", at}}; };
    // Times must be strictly later to count: with the user's message at 1, an agent's message
    // without a time is taken as 0 and is no answer. Position in the list plays no part, so an
    // agent's message at 3 listed before the user's at 2 still answers it.
    const struct {
        const char* name;
        Json items;
        bool answered;
    } cases[] = {
        {"answered", Json::array({agent_said(1), user(request_id, 2), agent_said(3)}), true},
        {"only earlier agent messages", Json::array({agent_said(1), user(request_id, 2)}), false},
        {"listed out of order, times decide", Json::array({agent_said(3), user(request_id, 2)}), true},
        {"answer after a later message of the user's",
         Json::array({user(request_id, 1), user("other", 2), agent_said(3)}), true},
        {"another message answered", Json::array({user("other", 1), agent_said(2)}), false},
        {"identity in other case, under id",
         Json::array({Json{{"mine", true}, {"created_at", 1}, {"id", upper}}, agent_said(2)}), true},
        {"mine false is the agent's", Json::array({user(request_id, 1), Json{{"mine", false}, {"created_at", 2}}}),
         true},
        {"no time counts as 0", Json::array({user(request_id, 1), Json{{"role", "assistant"}}}), false},
        {"not a list", Json::object(), false},
    };
    for (const auto& one : cases) {
        EXPECT_EQ(answered(one.items, request_id), one.answered) << one.name;
    }
}

TEST(CrewAnswer, TheNoticeNamesTheRoomAsTheRosterDoes) {
    // All three share one session, so the agent has to match too; otherwise "Quill" would be found
    // first. A name that is not text gives an empty result, as does a room that is not listed.
    const Json rooms = Json::array({Json{{"name", "Quill"}, {"agentId", "delta"}, {"nativeSessionId", room}},
                                    Json{{"name", "Mica"}, {"agentId", agent}, {"nativeSessionId", room}},
                                    Json{{"name", 7}, {"agentId", "x"}, {"nativeSessionId", room}}});
    EXPECT_EQ(room_name(rooms, agent, room), "Mica");
    EXPECT_EQ(room_name(rooms, agent, request_id), "");
    EXPECT_EQ(room_name(rooms, "x", room), "");
}

}  // namespace
}  // namespace lumetra
