/*
 * Checks how a plan of stages becomes commission text, then drives the draft commands end to end
 * through a fixture whose service logs each request and can be told to give a prepared reply. The
 * plan tests call apply directly and need no service. The command tests follow one pattern:
 * prepare a fault, run a command by name with JSON text, then compare the answer or failure
 * message and, where it matters, the logged traffic. A draft's life runs from saving, through the
 * recent list, to opening for review, and the tests follow that order.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <future>

#include "broker/drafts.h"
#include "broker/matrix_plan.h"
#include "common/text.h"
#include "support/fixture.h"

namespace lumetra {
namespace {

using test::message_of;

// Lower-case hex on purpose of the rule tested below: the same id in upper case is refused. The
// save arguments, the receipts and the review queue share this value, so they name the same draft.
constexpr std::string_view request_id = "5f0c2a9e-7b31-4d8e-a6c4-19e0b7d2f3a5";
constexpr std::string_view lead = "Lead \u2014 maintain the objective, stage order, evidence, and final result.";

TEST(MatrixPlanApply, LaysOutStagesAndLanes) {
    const MatrixPlan plan{{"options", "evidence", "make"}, false};
    auto applied = plan.apply("  Why do loggers drift?");
    ASSERT_TRUE(applied) << applied.error().text;
    // The two leading spaces survive, so apply puts the objective in untrimmed. Stage numbers come
    // from the position in the plan, and the lead's line closes the text as well as filling the
    // lanes list.
    EXPECT_EQ(applied->commission,
              "  Why do loggers drift?\n\n## Work stages\n"
              "1. Compare the practical options and say why one fits.\n"
              "2. Gather evidence. Name the supplied sources and missing proof.\n"
              "3. Produce the requested deliverable.\n\n## Execution lanes\n" +
                  std::string(lead));
    EXPECT_EQ(applied->lanes, std::vector<std::string>{std::string(lead)});
    EXPECT_EQ(applied->workers, 0);

    auto parallel = MatrixPlan{{"options", "evidence", "make"}, true}.apply("O");
    ASSERT_TRUE(parallel);
    // The search text runs on into "\n3. " so that it also proves the next stage follows directly
    // after the changed evidence wording.
    EXPECT_NE(parallel->commission.find("2. Gather evidence in the two independent lanes below. The lead joins both "
                                        "before the next stage.\n3. "),
              std::string::npos);
    EXPECT_TRUE(parallel->commission.ends_with(
        "Researcher 2 \u2014 seek counterevidence and missing prerequisites independently."));
    // Three lanes are the lead plus two researchers, while workers counts just the researchers.
    // The plan without parallel evidence gives one lane and zero workers.
    EXPECT_EQ(parallel->lanes.size(), 3U);
    EXPECT_EQ(parallel->workers, 2);
}

TEST(MatrixPlanApply, RefusesBadPlans) {
    struct Case {
        MatrixPlan plan;
        std::string_view message;
    };
    // The first three cases share the count message: no stages, six stages, and one stage with
    // parallel evidence asked for. The six-stage plan also repeats "options", so the count is
    // judged before repeats. A single "make" is accepted when the flag is false, as the next test
    // shows. "Make" fails because stage names are matched by exact case.
    const Case cases[] = {
        {{{}, false}, plan_stage_count},
        {{{"options", "evidence", "make", "verify", "return", "options"}, false}, plan_stage_count},
        {{{"make"}, true}, plan_stage_count},
        {{{"make", "make"}, false}, plan_stage_repeated},
        // The first offending stage decides: a repeat before an unknown one, an unknown one before a repeat.
        {{{"make", "make", "deploy"}, false}, plan_stage_repeated},
        {{{"make", "deploy", "make"}, false}, plan_stage_unsupported},
        {{{"Make"}, false}, plan_stage_unsupported},
    };
    for (const auto& c : cases) {
        auto applied = c.plan.apply("objective");
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().text, c.message);
    }
}

TEST(MatrixPlanApply, CountsCharactersNotBytes) {
    const MatrixPlan plan{{"make"}, false};
    // The objective alone is under the limit of 50,000, but the limit applies to the finished
    // text. The first heading with its line breaks adds 17 characters, giving 50,007 before any
    // stage is listed.
    EXPECT_EQ(plan.apply(std::string(49'990, 'x')).error().text, commission_too_long);
    // Three-byte characters: the bound is on characters, so this fits although it is over 50,000 bytes.
    std::string wide;
    // Each euro sign takes three bytes in UTF-8, so the objective is 40,000 characters and 120,000
    // bytes.
    for (int i = 0; i < 40'000; ++i) {
        wide += "\u20ac";
    }
    auto applied = plan.apply(wide);
    ASSERT_TRUE(applied);
    // size() counts bytes, so this confirms that the accepted text would have failed a check made
    // on bytes.
    EXPECT_GT(applied->commission.size(), commission_max_chars);
}

// Adds to the broker fixture a valid set of save arguments and a way to read back what was posted.
class Drafts : public test::BrokerFixture {
protected:
    // The result is valid as it stands and has neither a plan nor a sourceId. Tests change one
    // field at a time, so a refusal can be traced to that field.
    Json save_args(std::string_view title = "Drift brief", std::string_view body = "Explain the drift.") {
        return {{"requestId", request_id}, {"accountId", "northwind-research"}, {"title", title}, {"body", body}};
    }
    // Walks the log from its start and returns the first post to the draft path, or null if there
    // is none. A test that saves more than once has to clear the log before reading a later draft.
    // The log keeps bodies as text, hence the second parse.
    Json last_draft() {
        for (const Json& entry : service.requests()) {
            if (entry["path"] == "/native/api/draft") {
                return *parse_json(entry["body"].get<std::string>());
            }
        }
        return nullptr;
    }
};

TEST_F(Drafts, ProfilesKeepQualifyingAccountsInOrder) {
    // Accounts a, d and e qualify. b is archived, c lacks "configured", and the fifth has a number
    // for its id. d stays because "yes" is not the boolean true. d has no name and e has a number
    // for one, so both show their id instead.
    service.fault({{"path", "/native/api/accounts"},
                   {"body", to_text(Json{{"accounts",
                                          {{{"id", "a"}, {"name", "A"}, {"configured", true}, {"archived", false}},
                                           {{"id", "b"}, {"configured", true}, {"archived", true}},
                                           {{"id", "c"}, {"name", "C"}},
                                           {{"id", "d"}, {"configured", true}, {"archived", "yes"}},
                                           {{"id", 5}, {"configured", true}},
                                           {{"id", "e"}, {"name", 7}, {"configured", true}}}}})}});
    auto answer = run("matrix_profiles");
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(answer->json, R"([{"id":"a","name":"A"},{"id":"d","name":"d"},{"id":"e","name":"e"}])");
    EXPECT_EQ(service.requests()[0]["headers"]["cookie"], "lumetra_session=" + std::string(test::dev_token));
}

TEST_F(Drafts, ProfilesFromTheServiceAndTheirFailures) {
    auto answer = run("matrix_profiles");
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(parse_json(answer->json)->front()["id"], "northwind-research");

    // With "times" set to 1 a fault is used up by one request, so the next one can take its place.
    // JSON of the wrong shape and text that does not parse give different messages, and a 403 is
    // reported by its status.
    service.fault({{"path", "/native/api/accounts"}, {"body", "{\"accounts\":{}}"}, {"times", 1}});
    EXPECT_EQ(message_of(run("matrix_profiles")), profiles_unavailable);
    service.fault({{"path", "/native/api/accounts"}, {"body", "[1,"}, {"times", 1}});
    EXPECT_EQ(message_of(run("matrix_profiles")), profiles_invalid);
    service.fault({{"path", "/native/api/accounts"}, {"status", 403}, {"times", 1}});
    EXPECT_EQ(message_of(run("matrix_profiles")), "This session cannot read the Lumetra workspace.");
}

// Builds an entry that qualifies as a recent draft unless the changes spoil it.
Json work_request(int n, const Json& changes = Json::object()) {
    char id[40];
    // The number is padded to twelve digits, so 7 ends the id in 000000000007. The id is 36
    // characters long and fits the buffer with its terminator.
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
    Json request = {{"requestId", id},
                    {"accountId", "northwind-research"},
                    {"version", 1},
                    {"title", "Draft " + std::to_string(n)},
                    {"launch", {{"draftStatus", "draft"}}}};
    // update replaces top-level keys whole, so a changed "launch" must bring its own draftStatus.
    request.update(changes);
    return request;
}

// Wraps the entries in the schema name and contract version that the command verifies before it
// reads them.
Json work_list(Json requests) {
    return {{"schema", "lumetra.work-list/1"},
            {"contract", {{"schema", "lumetra.submission-contract/1"}, {"version", 1}}},
            {"requests", std::move(requests)}};
}

TEST_F(Drafts, RecentDraftsSkipWhatDoesNotQualify) {
    // Entries 1 and 7 survive, since both "draft" and "preview" count as drafts. The others each
    // break one rule: a running status, an upper-case letter in the id, version 0, a version
    // written as 2.0, an empty account, and a null title.
    Json requests = Json::array({
        work_request(1),
        work_request(2, {{"launch", {{"draftStatus", "running"}}}}),
        work_request(3, {{"requestId", "00000000-0000-4000-8000-00000000000A"}}),
        work_request(4, {{"version", 0}}),
        work_request(5, {{"version", 2.0}}),
        work_request(6, {{"accountId", ""}}),
        work_request(7, {{"launch", {{"draftStatus", "preview"}}}, {"version", 3}}),
        work_request(8, {{"title", nullptr}}),
    });
    service.fault({{"path", "/api/work"}, {"body", to_text(work_list(requests))}});
    auto answer = run("matrix_recent_drafts");
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(answer->json,
              R"([{"accountId":"northwind-research","id":"00000000-0000-4000-8000-000000000001","title":"Draft 1",)"
              R"("version":1},{"accountId":"northwind-research","id":"00000000-0000-4000-8000-000000000007",)"
              R"("title":"Draft 7","version":3}])");
    // The fault was registered for the bare path and still applied to this request, so faults
    // match without the query string, whereas the log keeps it.
    const Json sent = service.requests()[0];
    EXPECT_EQ(sent["path"], "/api/work?view=status&contractVersion=1");
    EXPECT_EQ(sent["headers"]["accept"], "application/json");
}

TEST_F(Drafts, RecentDraftsLimits) {
    Json twenty = Json::array();
    for (int i = 1; i <= 20; ++i) {
        twenty.push_back(work_request(i));
    }
    service.fault({{"path", "/api/work"}, {"body", to_text(work_list(twenty))}, {"times", 1}});
    auto answer = run("matrix_recent_drafts");
    ASSERT_TRUE(answer) << message_of(answer);
    const Json drafts = *parse_json(answer->json);
    // Of twenty qualifying entries the first twelve are returned in list order, so the last one is
    // "Draft 12". A long list is cut short, not refused.
    ASSERT_EQ(drafts.size(), 12U);
    EXPECT_EQ(drafts.back()["title"], "Draft 12");

    Json fifty = Json::array();
    for (int i = 1; i <= 50; ++i) {
        // Even positions hold bare numbers, leaving 25 well-formed entries among the 50.
        fifty.push_back(i % 2 == 0 ? Json(i) : work_request(i));
    }
    service.fault({{"path", "/api/work"}, {"body", to_text(work_list(fifty))}, {"times", 1}});
    EXPECT_TRUE(run("matrix_recent_drafts"));
    // The 51st entry is a number that could never be shown, yet it makes the whole list fail. The
    // limit therefore counts raw entries before the unusable ones are skipped.
    fifty.push_back(7);
    service.fault({{"path", "/api/work"}, {"body", to_text(work_list(fifty))}, {"times", 1}});
    EXPECT_EQ(message_of(run("matrix_recent_drafts")), work_list_over_limit);
}

TEST_F(Drafts, RecentDraftsVerifyTheList) {
    struct Case {
        std::function<void(Json&)> change;
        std::string_view message;
    };
    // A contract version of 1.0 equals 1 in value but is refused because it is not an integer. A
    // list without "requests" gets the over-limit message, not the unverified one.
    const Case cases[] = {
        {[](Json& l) { l["contract"]["version"] = 2; }, work_list_unverified},
        {[](Json& l) { l["contract"]["version"] = 1.0; }, work_list_unverified},
        {[](Json& l) { l["schema"] = "lumetra.work-list/2"; }, work_list_unverified},
        {[](Json& l) { l.erase("contract"); }, work_list_unverified},
        {[](Json& l) { l.erase("requests"); }, work_list_over_limit},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh, valid, empty list, so its one change is the sole cause of
        // the failure.
        Json list = work_list(Json::array());
        c.change(list);
        service.fault({{"path", "/api/work"}, {"body", to_text(list)}, {"times", 1}});
        EXPECT_EQ(message_of(run("matrix_recent_drafts")), c.message) << to_text(list);
    }
    service.fault({{"path", "/api/work"}, {"body", "not json"}, {"times", 1}});
    EXPECT_EQ(message_of(run("matrix_recent_drafts")), work_list_invalid);
}

TEST_F(Drafts, SaveWithPlanPostsTheCommissionAndShowsInTheWorkList) {
    Json args = save_args();
    // The plan is given here as an object with named fields. The refusal tests further down pass
    // it as an array with the stages first and the flag second, and both forms are read.
    args["plan"] = {{"stages", {"options", "evidence", "make"}}, {"parallelEvidence", true}};
    auto answer = run("save_matrix_draft", to_text(args));
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(answer->json,
              R"({"accountId":"northwind-research","id":")" + std::string(request_id) + R"(","version":1})");

    // The save is the first request in the log, which shows that it needs no read beforehand.
    const Json logged = service.requests()[0];
    EXPECT_EQ(logged["method"], "POST");
    EXPECT_EQ(logged["headers"]["origin"], service.origin());
    EXPECT_EQ(logged["headers"]["x-telemetry-action"], "draft");
    EXPECT_EQ(logged["headers"]["content-type"], "application/json");
    const Json draft = last_draft();
    EXPECT_EQ(draft["workers"], 2);
    EXPECT_EQ(draft["lanes"].size(), 3U);
    // The posted body must equal what apply gives for the same plan and objective, so the save
    // uses the text unchanged.
    EXPECT_EQ(draft["body"],
              MatrixPlan({{"options", "evidence", "make"}, true}).apply("Explain the drift.")->commission);
    EXPECT_EQ(draft["documentType"], "commission");
    EXPECT_FALSE(draft.contains("continuation"));

    // No fault is set here: the test service keeps the posted draft and lists it itself, so this
    // checks that what was saved also passes the recent-draft rules.
    auto recent = run("matrix_recent_drafts");
    ASSERT_TRUE(recent) << message_of(recent);
    EXPECT_EQ(parse_json(recent->json)->front()["id"], request_id);
}

TEST_F(Drafts, SaveWithoutPlanSendsTheObjectiveAsItIs) {
    // Surrounding blanks are kept in both title and body. They matter only when nothing else is
    // there, which the next test refuses.
    auto answer = run("save_matrix_draft", to_text(save_args("  Title ", "  Objective\n")));
    ASSERT_TRUE(answer) << message_of(answer);
    const Json draft = last_draft();
    EXPECT_EQ(draft["body"], "  Objective\n");
    EXPECT_EQ(draft["title"], "  Title ");
    EXPECT_EQ(draft["workers"], 0);
    EXPECT_FALSE(draft.contains("lanes"));
}

TEST_F(Drafts, SaveRefusesBadInputsWithoutTraffic) {
    const std::string title161(161, 't');
    // The first four break length or content rules: a title of 161 characters, a blank title, a
    // blank body, and a body one character over 50,000. The two added below have a dot in the
    // account id and an upper-case request id.
    std::vector<Json> cases = {save_args(title161), save_args("   "), save_args("T", " \n\t"),
                               save_args("T", std::string(50'001, 'o'))};
    Json dotted = save_args();
    dotted["accountId"] = "northwind.research";
    cases.push_back(dotted);
    Json upper = save_args();
    upper["requestId"] = "5F0C2A9E-7B31-4D8E-A6C4-19E0B7D2F3A5";
    cases.push_back(upper);
    for (const Json& args : cases) {
        EXPECT_EQ(message_of(run("save_matrix_draft", to_text(args))), draft_inputs_invalid) << to_text(args);
    }
    // A draft either continues an earlier turn or follows a plan, so giving both is refused.
    Json both = save_args();
    both["sourceId"] = "3f9a1c7e5b2d4a60";
    both["plan"] = Json::array({Json::array({"make"}), false});
    EXPECT_EQ(message_of(run("save_matrix_draft", to_text(both))), continuation_with_plan);
    // The body passes the input check at 49,990 characters, and it is the plan's added headings
    // that take it over the limit.
    Json long_plan = save_args("T", std::string(49'990, 'o'));
    long_plan["plan"] = Json::array({Json::array({"make"}), false});
    EXPECT_EQ(message_of(run("save_matrix_draft", to_text(long_plan))), commission_too_long);
    // The count covers all the refusals above, so the checks, including the expansion of the plan,
    // come before any request.
    EXPECT_EQ(service.requests().size(), 0U);
}

TEST_F(Drafts, ContinuationComesFromTheCachedCompletedTurn) {
    // The snapshot has to run first. The save is given just a sourceId, and the session and turn
    // ids it posts come from what the snapshot left in the broker.
    auto snapshot = run("snapshot");
    ASSERT_TRUE(snapshot) << message_of(snapshot);
    Json args = save_args();
    args["sourceId"] = "8c04d6b1e97a2f35";
    auto answer = run("save_matrix_draft", to_text(args));
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(last_draft()["continuation"], (Json{{"id", "8c04d6b1e97a2f35"},
                                                  {"sessionId", "5d1e7a2c-9b64-4f0e-8c37-2a91f0d6b4e3"},
                                                  {"turnId", "turn-2"}}));

    // Running, of another profile, or unknown: nothing is sent.
    service.clear_requests();
    for (auto source : {"b7e2f9043a6c1d88", "1e6b3a9d0c7f4258", "ffffffffffffffff"}) {
        args["sourceId"] = source;
        // A different request id keeps these attempts apart from the draft already saved under the
        // first one.
        args["requestId"] = "6a0c2a9e-7b31-4d8e-a6c4-19e0b7d2f3a5";
        EXPECT_EQ(message_of(run("save_matrix_draft", to_text(args))), continuation_unavailable) << source;
    }
    EXPECT_EQ(service.requests().size(), 0U);
}

TEST_F(Drafts, ReceiptMustRepeatTheDraft) {
    // The title and body match the defaults of save_args, so the unchanged receipt is accepted.
    // Its version is 4, which shows that a first save does not insist on version 1.
    const Json receipt = {{"requestId", request_id}, {"accountId", "northwind-research"},
                          {"title", "Drift brief"},  {"body", "Explain the drift."},
                          {"status", "draft"},       {"version", 4}};
    struct Case {
        std::function<void(Json&)> change;
        bool accepted;
    };
    // A null continuation counts as none, but one that was not asked for is a mismatch. Text is
    // compared exactly, so a trailing space or a changed capital is enough to refuse the receipt.
    // The version must be a positive integer, not 0 and not the string "4".
    const Case cases[] = {
        {[](Json&) {}, true},
        {[](Json& r) { r["continuation"] = nullptr; }, true},
        {[](Json& r) { r["body"] = "Explain the drift. "; }, false},
        {[](Json& r) { r["title"] = "drift brief"; }, false},
        {[](Json& r) { r["status"] = "queued"; }, false},
        {[](Json& r) { r["version"] = 0; }, false},
        {[](Json& r) { r["version"] = "4"; }, false},
        {[](Json& r) {
             r["continuation"] = {{"id", "x"}};
         },
         false},
        {[](Json& r) { r.erase("accountId"); }, false},
    };
    for (const auto& c : cases) {
        Json reply = receipt;
        c.change(reply);
        service.fault({{"path", "/native/api/draft"}, {"body", to_text(reply)}, {"times", 1}});
        auto answer = run("save_matrix_draft", to_text(save_args()));
        if (c.accepted) {
            EXPECT_TRUE(answer) << to_text(reply) << message_of(answer);
        } else {
            EXPECT_EQ(message_of(answer), draft_receipt_disagrees) << to_text(reply);
        }
    }
    // A receipt that cannot be parsed is reported as incomplete, which keeps it apart from a
    // readable one that disagrees.
    service.fault({{"path", "/native/api/draft"}, {"body", "{"}, {"times", 1}});
    EXPECT_EQ(message_of(run("save_matrix_draft", to_text(save_args()))), draft_receipt_incomplete);
}

// Adds the review step: opening a draft by its identity, and preparing the queue which that step
// reads.
class ReviewedDraft : public Drafts {
protected:
    // A null version means the caller has no revision in mind, and the comparison with the stored
    // version is then skipped.
    Answer open(Json version = nullptr) {
        return run("open_reviewed_draft",
                   to_text(Json{{"requestId", request_id}, {"accountId", "northwind-research"}, {"version", version}}));
    }
    // The fault serves one read, so each call to open needs its own queue entry prepared before
    // it.
    void queue(Json entry) {
        service.fault({{"path", "/native/api/drafts"}, {"body", to_text(Json{{"queue", entry}})}, {"times", 1}});
    }
};

TEST_F(ReviewedDraft, OpensTheSavedDraftForReview) {
    ASSERT_TRUE(run("save_matrix_draft", to_text(save_args())));
    auto answer = open(1);
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(answer->json, "null");
    ASSERT_EQ(app.opened.size(), 1U);
    EXPECT_EQ(app.opened[0].first, test::dev_token);
    // The address is built on the service's own origin and carries the version found, so the page
    // opens the revision that was checked.
    EXPECT_EQ(app.opened[0].second, service.origin() + "/commissions?requestId=" + std::string(request_id) +
                                        "&version=1&accountId=northwind-research");
    // The stored draft is at version 1, so asking for 2 means it is no longer the one the caller
    // saw. Leaving the version out opens it.
    EXPECT_EQ(message_of(open(2)), draft_changed);
    EXPECT_TRUE(open());
}

TEST_F(ReviewedDraft, QueueChecks) {
    const Json entry = {
        {"requestId", request_id}, {"accountId", "northwind-research"}, {"version", 3}, {"status", "queued"}};
    struct Case {
        std::function<void(Json&)> change;
        std::string_view message;  // empty: opened
    };
    // "queued" and "preview" can still be reviewed, but "running" cannot. Two identical entries
    // are refused like none at all, because exactly one must match the request and account. An
    // object in place of the array means the queue could not be read, which has its own message.
    const Case cases[] = {
        {[](Json&) {}, ""},
        {[](Json& q) { q[0]["status"] = "preview"; }, ""},
        {[](Json& q) { q[0]["status"] = "running"; }, draft_past_review},
        {[](Json& q) { q[0]["version"] = 0; }, draft_revision_unavailable},
        {[](Json& q) { q[0]["accountId"] = "growth-insights"; }, draft_not_on_profile},
        {[](Json& q) { q.push_back(q[0]); }, draft_not_on_profile},
        {[](Json& q) { q = Json::array(); }, draft_not_on_profile},
        {[](Json& q) { q = Json::object(); }, draft_receipts_unavailable},
    };
    for (const auto& c : cases) {
        Json list = Json::array({entry});
        c.change(list);
        queue(list);
        EXPECT_EQ(message_of(open()), c.message.empty() ? "(success) null" : std::string(c.message)) << to_text(list);
    }
    // Two cases were expected to open, so a refusal that had opened the page anyway would show up
    // here.
    EXPECT_EQ(app.opened.size(), 2U);
    EXPECT_EQ(message_of(run("open_reviewed_draft", R"({"requestId":"nope","accountId":"a"})")),
              draft_identity_incomplete);
    EXPECT_EQ(message_of(run("open_reviewed_draft", to_text(Json{{"requestId", request_id}, {"accountId", ""}}))),
              draft_identity_incomplete);
}

TEST_F(ReviewedDraft, SessionChangeDuringTheRead) {
    // "holdHead" keeps the reply back until the gate named "drafts" is opened. The entry in it
    // matches the request, so the session change is the one thing that can stop the draft from
    // opening.
    service.fault({{"path", "/native/api/drafts"},
                   {"body", to_text(Json{{"queue",
                                          {{{"requestId", request_id},
                                            {"accountId", "northwind-research"},
                                            {"version", 1},
                                            {"status", "draft"}}}}})},
                   {"holdHead", "drafts"}});
    // The command is dispatched directly because the test must go on while it is pending. The
    // callback refers to this local promise, and waiting on its future below keeps the promise
    // alive until the answer arrives.
    std::promise<Answer> done;
    dispatcher->dispatch("open_reviewed_draft",
                         to_text(Json{{"requestId", request_id}, {"accountId", "northwind-research"}}),
                         [&](const Answer& a) { done.set_value(a); });
    // Waiting for the request to arrive puts the session change during the read and not before it.
    ASSERT_TRUE(service.wait_for_requests("/native/api/drafts"));
    // The token is the one already in use, so the change of session counts in itself, even when
    // the credentials are equal.
    change_session(std::string(test::dev_token));
    service.open_gate("drafts");
    EXPECT_EQ(message_of(done.get_future().get()), "The workspace changed.");
    EXPECT_TRUE(app.opened.empty());
}

}  // namespace
}  // namespace lumetra
