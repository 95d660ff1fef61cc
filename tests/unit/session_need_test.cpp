/*
 * Checks that a command whose service reply is still under way when its session ends does not pass
 * on what it read for that session. A table gives each command its arguments, the reply to hold
 * back and the ending expected after a sign-out and after a change of user. The fixture prepares
 * the state, starts the command, waits for its request to arrive, changes the session and only
 * then lets the reply go; another order would test something else. The test also compares the
 * table with the program's own command table, so a new session command without a case fails.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <set>

#include "broker/business.h"
#include "broker/crew.h"
#include "broker/drafts.h"
#include "broker/governor.h"
#include "broker/replies.h"
#include "outside_fixture.h"

namespace lumetra {
namespace {

constexpr std::string_view execution_id = "0123456789abcdef";
constexpr std::string_view request_id = "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d";
constexpr std::string_view agent = "atlas";
// Holds the same id as execution_id. prepare() stores both in one cached execution, which the
// reply and report commands look up.
constexpr std::string_view report_path = "/files/0123456789abcdef/report.pdf";
// The number does not select anything here: interrupted() resolves any channel id to the fixture's
// channel.
const Json channel_arg = {{"__lumetraChannel", 1}};

// What a command answers once its session is gone: the sentence and the kind the page acts on.
struct Ending {
    std::string_view text;  // empty: a stream that ends quietly with null
    // Endings written with a text alone expect this kind, as matrix_recent_drafts and
    // governor_connect do after a change of user.
    FailureKind kind = FailureKind::failed;
};

const Ending signed_out_ending{connect_workspace, FailureKind::signed_out};
constexpr Ending changed_to(std::string_view text) {
    return {text, FailureKind::changed};
}
const Ending quiet_end{};

// One session command caught with its service reply held back.
struct InFlight {
    std::string_view command;
    Json args;
    Json fault;  // the held reply: its path and a body that gets the command as far as its session check
    // Expected when the session is taken away without another in its place.
    Ending signed_out;
    // Expected when a different token replaces the session's.
    Ending changed;
};

// Commands that need a session but whose answer holds nothing of it, or that make no service call to hold.
const std::set<std::string_view> nothing_to_hold = {"open_lumetras", "workspace_session_ready", "governor_routes",
                                                    "vast_shortlist"};

// Built at run time because the Vellmar cases must carry the origin of the running service and the
// account the fixture connects with.
std::vector<InFlight> in_flight_cases(const std::string& origin, std::string_view account) {
    const Json crew_room = {{"agent", agent}, {"session", request_id}};
    // Both requests extend the same room: a delivery adds the request id, an event stream adds the
    // channel.
    Json delivery = crew_room;
    delivery["requestId"] = request_id;
    Json events = crew_room;
    events["change"] = channel_arg;
    // One draft with the request id and account that open_reviewed_draft asks for, so the command
    // finds it and gets as far as its session check.
    const Json queue = {
        {"queue", {{{"requestId", request_id}, {"accountId", "acct"}, {"version", 1}, {"status", "draft"}}}}};
    const Json event_stream = {{"content-type", "text/event-stream"}};
    // The endings are not uniform. snapshot, unlock_workspace and download_report answer alike for
    // both changes, while updates and crew_events report a sign-out but end quietly for another
    // user. A new command needs both of its endings worked out, not copied from its neighbour.
    return {
        {"snapshot",
         Json::object(),
         {{"path", "/native/api/view/lumetras"}, {"body", R"({"jobs":[]})"}},
         changed_to(connection_changed),
         changed_to(connection_changed)},
        {"unlock_workspace",
         Json::object(),
         {{"path", "/native/api/view/lumetras"}, {"body", R"({"jobs":[]})"}},
         changed_to(connection_changed),
         changed_to(connection_changed)},
        {"updates",
         {{"change", channel_arg}},
         {{"path", "/native/api/app-events"}, {"body", "data: {}\n"}},
         signed_out_ending,
         quiet_end},
        {"execution_reply",
         {{"id", execution_id}},
         {{"path", "/api/result/" + std::string(execution_id)}, {"body", "{}"}},
         signed_out_ending,
         changed_to(workspace_changed)},
        {"download_report",
         {{"id", execution_id}},
         {{"path", "/native" + std::string(report_path)}, {"body", "%PDF-1.4"}},
         changed_to(connection_changed),
         changed_to(connection_changed)},
        {"business_reference",
         Json::object(),
         {{"path", "/native/api/business-reference"}, {"body", "{}"}},
         signed_out_ending,
         changed_to(connection_changed)},
        {"business_tasks",
         Json::object(),
         {{"path", "/native/api/business-task-events"}, {"body", "data: {}\n"}},
         signed_out_ending,
         changed_to(connection_changed)},
        {"matrix_profiles",
         Json::object(),
         {{"path", "/native/api/accounts"}, {"body", R"({"accounts":[]})"}},
         signed_out_ending,
         changed_to(workspace_changed)},
        {"matrix_recent_drafts",
         Json::object(),
         {{"path", "/api/work"}, {"body", "{}"}},
         signed_out_ending,
         Ending{work_list_unverified}},
        {"save_matrix_draft",
         {{"requestId", request_id}, {"accountId", "acct"}, {"title", "t"}, {"body", "b"}},
         {{"path", "/native/api/draft"}, {"body", "{}"}},
         signed_out_ending,
         changed_to(workspace_changed)},
        {"open_reviewed_draft",
         {{"requestId", request_id}, {"accountId", "acct"}},
         {{"path", "/native/api/drafts"}, {"body", to_text(queue)}},
         signed_out_ending,
         changed_to(workspace_changed)},
        {"image_commission",
         {{"operation", "options"}},
         {{"path", "/native/api/image-commissions"}, {"body", "{}"}},
         signed_out_ending,
         changed_to(workspace_changed)},
        {"crew_rooms",
         Json::object(),
         {{"path", "/native/api/owner-chat"}, {"body", "{}"}},
         signed_out_ending,
         changed_to(workspace_changed)},
        {"crew_history",
         crew_room,
         {{"path", "/native/api/owner-chat"}, {"body", "{}"}},
         signed_out_ending,
         changed_to(workspace_changed)},
        {"crew_delivery",
         delivery,
         {{"path", "/native/api/owner-chat"}, {"body", "{}"}},
         signed_out_ending,
         changed_to(workspace_changed)},
        {"crew_events",
         events,
         {{"path", "/native/api/owner-chat"}, {"headers", event_stream}, {"body", "data: {}\n"}},
         signed_out_ending,
         quiet_end},
        {"governor_connect",
         {{"endpoint", origin}, {"account", account}, {"token", "vlm_dev_7c1f0e9a4b2d4c6e8a0b3d5f7e9c1a2b"}},
         {{"path", "/v1/governor/catalog"}, {"body", to_text(Json{{"account", account}, {"profiles", Json::array()}})}},
         signed_out_ending,
         Ending{vellmar_catalog_unconfirmed}},
        {"governor_operation",
         {{"action", "offers"}, {"profile", "rtx5090"}, {"scope", origin + "/"}, {"expectedAccount", account}},
         {{"path", "/v1/governor/offers"}, {"body", to_text(Json{{"account", account}})}},
         signed_out_ending,
         changed_to(vellmar_identity_unconfirmed)},
    };
}

// Runs one command at a time against the development service, with the session changed between its
// request and its reply.
class SessionInFlight : public test::OutsideFixture {
protected:
    // What the command needs from the session before it starts: a cached execution, a Vellmar connection.
    void prepare(std::string_view command) {
        Execution done;
        done.id = execution_id;
        done.status = "completed";
        done.session_id = "s";
        done.turn_id = "t";
        done.account_id = std::pmr::string("acct");
        // Must match the path in the download_report case; otherwise the request would go
        // elsewhere and the held reply would not be used.
        done.artifact = std::pmr::string(report_path);
        test::session_state(*broker).lock()->executions = {done};
        // The connection is made with the real command, before interrupted() sets its fault, so
        // this request is not the one held. Other commands start without a connection.
        if (command == "governor_operation") {
            auto connected = run(
                "governor_connect",
                to_text(Json{{"endpoint", service.origin()}, {"account", vellmar_account}, {"token", vellmar_token}}));
            ASSERT_TRUE(connected) << test::message_of(connected);
        }
    }

    // Starts the command, waits until its request is held at the service, lets `change` happen, then the reply go.
    Answer interrupted(const InFlight& c, const std::function<void()>& change) {
        // A copy, because the cases are used again for the second kind of change.
        Json fault = c.fault;
        // Names the gate that open_gate() opens below; the two names must agree.
        fault["holdHead"] = "held";
        fault["times"] = 1;
        service.fault(fault);
        const std::string path = fault["path"];
        std::promise<Answer> result;
        dispatcher->dispatch(
            c.command, to_text(c.args), [&](const Answer& a) { result.set_value(a); },
            [this](std::uint64_t) { return channel; });
        // The session must not change before the request has arrived, or the command might notice
        // the change without having read anything. EXPECT is used because ASSERT needs a function
        // that returns void.
        EXPECT_TRUE(service.wait_for_requests(path));
        change();
        service.open_gate("held");
        // The callback refers to the local promise, so the function must stay here until the
        // answer has come.
        return result.get_future().get();
    }
};

TEST_F(SessionInFlight, EveryCommandDropsWhatItReadForASessionThatEnded) {
    const auto cases = in_flight_cases(service.origin(), vellmar_account);
    std::set<std::string_view> covered;
    for (const InFlight& c : cases) {
        covered.insert(c.command);
    }
    for (const Command& command : command_table()) {
        // Commands that need no session are passed over. Any other must have a case or be named in
        // nothing_to_hold, so adding one to the table forces a choice.
        if (command.session != SessionNeed::none && !nothing_to_hold.contains(command.name)) {
            EXPECT_TRUE(covered.contains(command.name)) << command.name << " has no in-flight case";
        }
    }

    struct Change {
        std::string_view what;
        bool signed_out;
    };
    for (const Change change : {Change{"sign-out", true}, Change{"another user", false}}) {
        for (const InFlight& c : cases) {
            SCOPED_TRACE(testing::Message() << c.command << " after " << change.what);
            // Every round starts signed in with the development token and without a Vellmar
            // connection, whatever the last round left. prepare() comes after the session change
            // because it fills that session's state, and the count is cleared last so that only
            // the command under test can raise it.
            service.reset();
            change_session(std::string(test::dev_token));
            *test::governor_state(*broker).lock() = std::nullopt;
            prepare(c.command);
            channel->count = 0;
            auto answer = interrupted(c, [&] {
                if (change.signed_out) {
                    change_session(std::nullopt);
                } else {
                    change_session("someone-else-token");
                }
            });
            const Ending& expected = change.signed_out ? c.signed_out : c.changed;
            // A quiet end is a success whose JSON is null; an empty text here does not stand for a
            // missing expectation.
            if (expected.text.empty()) {
                ASSERT_TRUE(answer) << test::message_of(answer);
                EXPECT_EQ(answer->json, "null");
            } else {
                ASSERT_FALSE(answer) << answer->json;
                EXPECT_EQ(answer.error().text, expected.text);
                // The kind is checked besides the text because the page acts on it. Comparing
                // names makes a mismatch readable in the test output.
                EXPECT_EQ(kind_name(answer.error().kind), kind_name(expected.kind));
            }
            // Checked for every command, though only the streams are given a channel argument.
            EXPECT_EQ(channel->count, 0) << "a notification of the old session reached the page";
            EXPECT_TRUE(std::filesystem::is_empty(*app.downloads_dir)) << "a file of the old session was saved";
            // Connecting stores its result in the broker, so the error alone does not prove that
            // the old session's connection was dropped. governor_operation is left out because
            // prepare() connected it beforehand.
            if (c.command == "governor_connect") {
                EXPECT_FALSE(test::governor_state(*broker).lock()->has_value()) << "the Vellmar connection was kept";
            }
        }
    }
}

}  // namespace
}  // namespace lumetra
