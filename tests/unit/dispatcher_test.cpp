/*
 * Pins down the command table, the decoding of JSON arguments and the order in which the
 * dispatcher refuses a call. The table and argument tests look commands up and decode text
 * directly, with no broker. The fixture tests send commands by name through a dispatcher over a
 * signed-out broker and read back the answer. Together they fix a sequence: an unknown name is not
 * handled, then arguments must decode, then the command's own checks run, and only then is the
 * session looked at. The test service is shared between tests, so those that count its requests
 * reset it first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "broker/broker.h"
#include "broker/dispatcher.h"
#include "support/call.h"
#include "support/devservice.h"
#include "support/test_app.h"

namespace lumetra {
namespace {

using test::call;

// Stands in for a page channel where a test needs one to exist but never looks at what is sent;
// notify reports success and drops the event.
class NullChannel : public Channel {
public:
    bool notify() override { return true; }
};

// Accepts whatever channel id it is given and makes a new channel each time, so decoding a
// well-formed channel argument does not depend on a page having opened it.
std::shared_ptr<Channel> open_any(std::uint64_t) {
    return std::make_shared<NullChannel>();
}

TEST(CommandTable, HoldsTheWholeSurface) {
    // open_lumetras waits for the workspace window's cookie store, so it answers from a worker.
    const std::set<std::string_view> sync = {"stop_crew_events", "portfolio_inventory"};
    // offline_workspace answers null itself while signed out: the page asks for it when the service cannot answer.
    const std::set<std::string_view> sessionless = {"disconnect",          "offline_workspace",  "stop_crew_events",
                                                    "portfolio_inventory", "open_external_link", "save_image",
                                                    "show_saved_file"};
    // Collecting names in a set makes a repeated name collapse into one entry, which the size
    // check after the loop then shows.
    std::set<std::string_view> names;
    for (const Command& command : command_table()) {
        names.insert(command.name);
        // Comparing two booleans checks both directions: a listed command must be sync, and an
        // unlisted one must not be. The session check below works the same way, so a new table
        // entry that departs from the default has to be added to the matching set.
        EXPECT_EQ(command.mode == Mode::sync, sync.contains(command.name)) << command.name;
        EXPECT_EQ(command.session == SessionNeed::none, sessionless.contains(command.name)) << command.name;
        EXPECT_NE(command.body, nullptr) << command.name;
    }
    // Adding or removing a command changes this number, and two entries sharing a name leave it
    // one short.
    EXPECT_EQ(names.size(), 29U);
}

// Lookup does no case folding, trimming or prefix matching: the trailing space in "snapshot " and
// the shortened "snap" are both enough to miss, and an empty name finds nothing.
TEST(CommandTable, NamesMatchExactly) {
    EXPECT_NE(find_command("snapshot"), nullptr);
    for (auto name : {"Snapshot", "SNAPSHOT", "snapshot ", "snap", ""}) {
        EXPECT_EQ(find_command(name), nullptr) << name;
    }
}

struct ArgCase {
    std::string_view command;
    std::string_view args;
    std::string_view failing_key;  // empty when the arguments decode
    // Chooses which of the two error texts is expected, and matters only when failing_key is set.
    // A key given as null or with the wrong type counts as invalid, not missing.
    bool missing = false;
};

TEST(Arguments, DecodeByKeyAndType) {
    // The numeric rows sit on the type limits: 65535 fits diskGb and 65536 does not, while version
    // takes 18446744073709551615, the largest 64-bit value, but not 1.0, because a fraction point
    // rules a number out even when its value is whole. Text that is not JSON fails like an object
    // without keys, so the first required key is reported missing. A plan may be an object, where
    // the extra key "note" is ignored but a repeated "stages" is refused, or an array of exactly
    // two elements.
    const ArgCase cases[] = {
        {"execution_reply", R"({"id":"0123456789abcdef"})", ""},
        {"execution_reply", R"({})", "id", true},
        {"execution_reply", R"({"id":null})", "id"},
        {"execution_reply", R"({"id":12})", "id"},
        {"execution_reply", R"(not json)", "id", true},
        {"vast_shortlist", R"({"gpu":"rtx5090","diskGb":100})", ""},
        {"vast_shortlist", R"({"gpu":"pro6000","diskGb":65535,"hourlyLimit":2})", ""},
        {"vast_shortlist", R"({"gpu":"RTX5090","diskGb":100})", "gpu"},
        {"vast_shortlist", R"({"gpu":"h100","diskGb":100})", "gpu"},
        {"vast_shortlist", R"({"gpu":"rtx5090","diskGb":65536})", "diskGb"},
        {"vast_shortlist", R"({"gpu":"rtx5090","diskGb":-1})", "diskGb"},
        {"vast_shortlist", R"({"gpu":"rtx5090","diskGb":10.5})", "diskGb"},
        {"vast_shortlist", R"({"gpu":"rtx5090","diskGb":10,"hourlyLimit":"1"})", "hourlyLimit"},
        {"vast_shortlist", R"({"gpu":"rtx5090"})", "diskGb", true},
        {"open_reviewed_draft", R"({"requestId":"r","accountId":"a","version":null})", ""},
        {"open_reviewed_draft", R"({"requestId":"r","accountId":"a","version":18446744073709551615})", ""},
        {"open_reviewed_draft", R"({"requestId":"r","accountId":"a","version":-3})", "version"},
        {"open_reviewed_draft", R"({"requestId":"r","accountId":"a","version":1.0})", "version"},
        {"crew_delivery", R"({"agent":"a","session":"s","requestId":"r"})", ""},
        {"crew_delivery", R"({"agent":"a","session":"s","requestId":"r","message":false})", "message"},
        {"image_commission", R"({"operation":"list","body":{"any":[1,"x"]}})", ""},
        {"governor_connect", R"({"endpoint":"e","account":"a"})", "token", true},
        {"save_matrix_draft", R"({"requestId":"r","accountId":"a","title":"t","body":"b",
            "plan":{"stages":["options","make"],"parallelEvidence":true,"note":1}})",
         ""},
        {"save_matrix_draft", R"({"requestId":"r","accountId":"a","title":"t","body":"b",
            "plan":[["verify"],false]})",
         ""},
        {"save_matrix_draft", R"({"requestId":"r","accountId":"a","title":"t","body":"b",
            "plan":{"stages":["make"],"stages":["verify"],"parallelEvidence":true}})",
         "plan"},
        {"save_matrix_draft", R"({"requestId":"r","accountId":"a","title":"t","body":"b",
            "plan":{"stages":["make"]}})",
         "plan"},
        {"save_matrix_draft", R"({"requestId":"r","accountId":"a","title":"t","body":"b",
            "plan":{"stages":["make",3],"parallelEvidence":true}})",
         "plan"},
        {"save_matrix_draft", R"({"requestId":"r","accountId":"a","title":"t","body":"b",
            "plan":[["make"],false,1]})",
         "plan"},
        // The first failing key in table order is the one named.
        {"save_matrix_draft", R"({"accountId":"a","title":7})", "requestId", true},
        {"updates", R"({"change":{"__lumetraChannel":4}})", ""},
        {"updates", R"({"change":4})", "change"},
        {"updates", R"({})", "change", true},
    };
    for (const ArgCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.command << " " << c.args);
        const Command* command = find_command(c.command);
        // An assertion that ends the test, since the next statement dereferences the pointer.
        ASSERT_NE(command, nullptr);
        auto args = Arguments::decode(command->name, command->args, c.args, &open_any);
        if (c.failing_key.empty()) {
            EXPECT_TRUE(args);
        } else {
            // The error may only be read once decoding is known to have failed, so this stops the
            // test instead of continuing.
            ASSERT_FALSE(args);
            EXPECT_EQ(args.error().text, c.missing ? missing_argument(c.command, c.failing_key)
                                                   : invalid_argument(c.command, c.failing_key));
        }
    }
}

TEST(Arguments, ValuesReadBack) {
    const Command* shortlist = find_command("vast_shortlist");
    auto args =
        Arguments::decode(shortlist->name, shortlist->args, R"({"gpu":"pro6000","diskGb":80,"hourlyLimit":3})", {});
    ASSERT_TRUE(args);
    EXPECT_EQ(args->string("gpu"), "pro6000");
    EXPECT_EQ(args->u16("diskGb"), 80);
    // The JSON holds the integer 3, so this also shows that a whole number is accepted for a
    // floating-point argument.
    EXPECT_EQ(args->f64("hourlyLimit"), 3.0);

    const Command* save = find_command("save_matrix_draft");
    auto plan_args =
        Arguments::decode(save->name, save->args,
                          R"({"requestId":"r","accountId":"a","title":"t","body":"b","plan":[["make"],true]})", {});
    ASSERT_TRUE(plan_args);
    // The array form is read by position: ["make"] becomes the stages and true becomes
    // parallel_evidence.
    auto plan = plan_args->matrix_plan("plan");
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->stages, std::vector<std::string>{"make"});
    EXPECT_TRUE(plan->parallel_evidence);
    // An optional key left out still decodes and reads back as an empty optional.
    EXPECT_FALSE(plan_args->optional_string("sourceId"));

    // A JSON null given for a value of any kind is there; left out, it is not.
    const Command* images = find_command("image_commission");
    auto given = Arguments::decode(images->name, images->args, R"({"operation":"send","body":null})", {});
    ASSERT_TRUE(given);
    // The pointer tells the two cases apart: non-null pointing at a JSON null when the key was
    // given, and a null pointer when it was left out.
    ASSERT_NE(given->any("body"), nullptr);
    EXPECT_TRUE(given->any("body")->is_null());
    auto left_out = Arguments::decode(images->name, images->args, R"({"operation":"send"})", {});
    ASSERT_TRUE(left_out);
    EXPECT_EQ(left_out->any("body"), nullptr);
}

// Members are built in declaration order and destroyed in reverse, so the dispatcher must stay
// last: it is constructed from the three above it and goes away before them. GoogleTest makes a
// new fixture for each test, so broker state does not carry over, unlike the shared service.
class DispatcherTest : public ::testing::Test {
protected:
    std::unique_ptr<Broker> broker = test::DevService::shared().broker(std::nullopt);
    test::TestApp app;
    runtime::ThreadPool workers;
    Dispatcher dispatcher{*broker, app, workers};
};

TEST_F(DispatcherTest, UnknownAndLetterCaseVariantsAreNotHandled) {
    for (auto name : {"Snapshot", "no_such_command", "STOP_CREW_EVENTS"}) {
        // The callback fails the test if it runs, so a refused name must be reported through the
        // return value alone, without an answer.
        EXPECT_EQ(dispatcher.dispatch(name, "{}", [](const Answer&) { FAIL(); }), Dispatch::not_handled) << name;
    }
}

TEST_F(DispatcherTest, StopCrewEventsAnswersNullAndMovesTheCounter) {
    auto answer = call(dispatcher, "stop_crew_events");
    // There are two layers to test: the outer value says an answer arrived, the inner one whether
    // it is a result or a failure.
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->json, "null");
    call(dispatcher, "stop_crew_events");
    // Two calls on this test's own broker leave the counter at 2, so each stop moves it on, even
    // when no stream was started in between.
    EXPECT_EQ(broker->crew_stream_generation.load(), 2U);
}

// Argument values that pass every command's own checks.
const std::pair<std::string, std::string> valid_strings[] = {
    {"requestId", "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d"},
    {"session", "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d"},
    {"agent", "atlas"},
    {"operation", "options"},
};

TEST_F(DispatcherTest, SignedOutSessionCommandsFailWithoutTraffic) {
    auto& service = test::DevService::shared();
    // Clears what earlier tests left in the shared service, so that the zero requests expected at
    // the end speak for this test only.
    service.reset();
    const std::string channel = R"({"__lumetraChannel":1})";
    for (const Command& command : command_table()) {
        if (command.session == SessionNeed::none || command.body == nullptr) {
            continue;
        }
        SCOPED_TRACE(command.name);
        // Arguments that decode, so the session rule is what answers.
        Json args = Json::object();
        for (const ArgSpec& spec : command.args) {
            // Only required arguments are filled in, which also shows that each command decodes
            // with its optional ones left out.
            if (spec.presence == Presence::optional) {
                continue;
            }
            switch (spec.type) {
                case ArgType::channel:
                    args[std::string(spec.key)] = parse_json(channel).value();
                    break;
                case ArgType::gpu_profile:
                    args[std::string(spec.key)] = "rtx5090";
                    break;
                case ArgType::u16:
                case ArgType::u64:
                case ArgType::f64:
                    args[std::string(spec.key)] = 1;
                    break;
                case ArgType::boolean:
                    args[std::string(spec.key)] = true;
                    break;
                case ArgType::matrix_plan:
                    // The two-element array form of a plan, with no stages and parallel evidence
                    // off.
                    args[std::string(spec.key)] = Json::array({Json::array(), false});
                    break;
                default:
                    // Sixteen lowercase hex digits satisfy the identity check of execution_reply;
                    // the same digits with capitals are refused in the next test.
                    args[std::string(spec.key)] = "0123456789abcdef";
                    break;
            }
        }
        // Values the commands' own argument checks accept, since those come before the session check.
        for (const auto& [key, value] : valid_strings) {
            // Replaces only keys already present. Adding others could break a command:
            // image_commission accepts the operation "options" alone but refuses it together with
            // a requestId.
            if (args.contains(key)) {
                args[key] = value;
            }
        }
        auto answer = call(dispatcher, command.name, to_text(args), &open_any);
        ASSERT_TRUE(answer);
        if (command.name == "workspace_session_ready") {
            ASSERT_TRUE(*answer);  // it reports whether a session exists
            EXPECT_EQ((*answer)->json, "false");
            continue;
        }
        ASSERT_FALSE(*answer);
        EXPECT_EQ(answer->error().text, "Connect your Lumetra workspace.");
    }
    // Being signed out has to be noticed locally, before anything is sent to the service.
    EXPECT_EQ(service.requests().size(), 0U);
}

// Every row decodes but breaks a rule of the command itself, such as capitals in an execution id,
// an agent starting with a dash or a message of two spaces. As the broker is signed out, getting
// the specific message instead of the session one proves which check ran first.
TEST_F(DispatcherTest, OwnArgumentChecksComeBeforeTheSessionCheck) {
    auto& service = test::DevService::shared();
    service.reset();
    struct Case {
        std::string_view command;
        std::string_view args;
        std::string_view message;
    };
    const Case cases[] = {
        {"execution_reply", R"({"id":"0123456789ABCDEF"})", "Invalid execution identity."},
        {"save_matrix_draft", R"({"requestId":"r","accountId":"a","title":"t","body":"b"})",
         "Choose a profile and enter a valid title and objective."},
        {"open_reviewed_draft", R"({"requestId":"r","accountId":"a"})", "The draft identity is incomplete."},
        {"image_commission", R"({"operation":"options","requestId":"7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d"})",
         "Invalid image commission operation."},
        {"crew_history", R"({"agent":"-x","session":"7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d"})",
         "Choose an exact crew session."},
        {"crew_events", R"({"agent":"atlas","session":"s","change":{"__lumetraChannel":1}})",
         "Choose an exact crew session."},
        {"crew_delivery", R"({"agent":"atlas","session":"7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d","requestId":"r"})",
         "This message is missing an exact room or request identity."},
        {"crew_delivery",
         R"({"agent":"atlas","session":"7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d",
             "requestId":"7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d","message":"  "})",
         "Enter a message up to 10,000 characters and 18,000 bytes."},
    };
    for (const Case& c : cases) {
        auto answer = call(dispatcher, c.command, c.args, &open_any);
        ASSERT_TRUE(answer) << c.command;
        ASSERT_FALSE(*answer) << c.command;
        EXPECT_EQ(answer->error().text, c.message) << c.command;
        // The command's own checks report the same kind as a decoding failure, so a caller can
        // tell both from being signed out.
        EXPECT_EQ(answer->error().kind, FailureKind::invalid_argument) << c.command;
    }
    EXPECT_EQ(service.requests().size(), 0U);
}

// Callers can branch on the kind without comparing message texts; the two commonest early refusals
// are covered here.
TEST_F(DispatcherTest, FailuresCarryTheirKind) {
    auto signed_out = call(dispatcher, "business_reference");
    ASSERT_TRUE(signed_out && !*signed_out);
    EXPECT_EQ(signed_out->error().kind, FailureKind::signed_out);
    auto bad_argument = call(dispatcher, "updates", "{}");
    ASSERT_TRUE(bad_argument && !*bad_argument);
    EXPECT_EQ(bad_argument->error().kind, FailureKind::invalid_argument);
}

TEST_F(DispatcherTest, ArgumentErrorAnswersBeforeTheBodyRuns) {
    // A signed-out broker would answer with the session message if the body ran; the argument check comes first.
    auto answer = call(dispatcher, "updates", "{}");
    ASSERT_TRUE(answer) << "updates was not handled";
    ASSERT_FALSE(*answer);
    EXPECT_EQ(answer->error().text, missing_argument("updates", "change"));
}

}  // namespace
}  // namespace lumetra
