/*
 * Checks three commands that bring business data to the page: the task feed, the reference pages
 * and the portfolio list. The first two get their replies from the development service, where a
 * fault on the command's path replaces the default answer; the portfolio is read from a file in
 * the test's data folder. Most rules are tables that start from a valid document, change one thing
 * and compare the answer or the exact message. Each fixture's helpers put the input in place first
 * and then run the command.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "broker/business.h"
#include "support/fixture.h"

namespace lumetra {
namespace {

using test::message_of;

constexpr std::string_view task_events_path = "/native/api/business-task-events";

// A valid event that the tests change one member at a time. It names each canonical task once, and
// its extra member has keys out of alphabetical order to show how the answer is written.
Json task_event() {
    Json tasks = Json::array();
    for (auto id : canonical_tasks) {
        tasks.push_back({{"id", id}, {"state", "open"}});
    }
    return {{"schema", "lumetra.business-tasks/1"},
            {"source", "canonical-task-index"},
            {"observedAt", 1765000000},
            {"tasks", tasks},
            {"extra", {{"z", 1}, {"a", 2}}}};
}

class BusinessTasks : public test::BrokerFixture {
protected:
    Answer with_lines(std::vector<std::string> lines) {
        // The fault has to be set before the command runs, since the command opens its stream
        // straight away.
        service.fault({{"path", task_events_path}, {"lines", lines}});
        return run("business_tasks");
    }
    // The event has to fit on one line, because a line feed inside the JSON would cut the data
    // line short.
    Answer with_event(const Json& event) { return with_lines({"data: " + to_text(event)}); }
};

TEST_F(BusinessTasks, FirstDataLineIsTheEvent) {
    // The comment, the event name and the blank line are passed over. The second data line is not
    // JSON, so a success shows that reading stopped after the first.
    auto answer = with_lines({": hello", "event: tasks", "", "data: " + to_text(task_event()), "data: not json"});
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(*parse_json(answer->json), task_event());
    // The event went in with z before a; the exact text shows that members come out sorted, nested
    // ones included, and that unknown members are kept.
    EXPECT_TRUE(answer->json.find(R"("extra":{"a":2,"z":1})") != std::string::npos);
    EXPECT_EQ(service.requests()[0]["headers"]["accept"], "text/event-stream");
}

TEST_F(BusinessTasks, DefaultFeed) {
    // No fault is set here, so this checks the service's own sample feed.
    auto answer = run("business_tasks");
    ASSERT_TRUE(answer) << message_of(answer);
    const Json event = *parse_json(answer->json);
    EXPECT_EQ(event["schema"], "lumetra.business-tasks/1");
    EXPECT_EQ(event["source"], "canonical-task-index");
    EXPECT_EQ(event["workspace"], "northwind");
    ASSERT_EQ(event["tasks"].size(), 4U);
    EXPECT_EQ(event["tasks"][2]["id"], "KRV-904");
    EXPECT_EQ(event["tasks"][2]["title"], "Renew the Klaip\u0117da grid connection application");
    EXPECT_EQ(event["tasks"][2]["state"], "blocked");
    // The feed's members reach the page in alphabetical order.
    EXPECT_TRUE(answer->json.starts_with(R"({"observedAt":)")) << answer->json;
}

TEST_F(BusinessTasks, EventRules) {
    struct Case {
        std::function<void(Json&)> change;
        std::string_view message;
    };
    // An empty message means the event must be accepted. The time must be a number above zero but
    // need not be whole: 0, -5, a date text and a missing value fail, while 0.25 passes. An added
    // task, a changed id and an id given as a number all break the match with the canonical tasks.
    // A tasks member that is missing or not a list has its own message, as has an event that is
    // not an object.
    const Case cases[] = {
        {[](Json& e) {
             e["tasks"].push_back({{"id", "KRV-906"}});
         },
         canonical_tasks_unconfirmed},
        {[](Json& e) { e["tasks"][1]["id"] = "KRV-902"; }, canonical_tasks_unconfirmed},
        {[](Json& e) { e["tasks"][1]["id"] = 903; }, canonical_tasks_unconfirmed},
        {[](Json& e) { e["observedAt"] = 0; }, canonical_tasks_unconfirmed},
        {[](Json& e) { e["observedAt"] = -5; }, canonical_tasks_unconfirmed},
        {[](Json& e) { e["observedAt"] = "2026-12-15T00:00:00Z"; }, canonical_tasks_unconfirmed},
        {[](Json& e) { e.erase("observedAt"); }, canonical_tasks_unconfirmed},
        {[](Json& e) { e["observedAt"] = 0.25; }, ""},
        {[](Json& e) { e["schema"] = "lumetra.business-tasks/2"; }, canonical_tasks_unconfirmed},
        {[](Json& e) { e["source"] = "other"; }, canonical_tasks_unconfirmed},
        {[](Json& e) { e.erase("tasks"); }, business_event_without_tasks},
        {[](Json& e) { e["tasks"] = Json::object(); }, business_event_without_tasks},
        {[](Json& e) { e = Json::array(); }, business_event_without_tasks},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh service state and a fresh event, so no change carries over
        // to the next.
        service.reset();
        Json event = task_event();
        c.change(event);
        auto answer = with_event(event);
        if (c.message.empty()) {
            EXPECT_TRUE(answer) << event;
        } else {
            ASSERT_FALSE(answer) << event;
            EXPECT_EQ(answer.error().text, c.message) << event;
        }
    }
}

TEST_F(BusinessTasks, StreamFailures) {
    struct Case {
        Json fault;
        std::string_view message;
    };
    // Six bytes of prefix, the limit in spaces and a line feed come to limit + 7 bytes, so the
    // line is too long whether or not the line feed is counted.
    const std::string long_line = "data: " + std::string(business_task_line_limit, ' ') + "\n";
    // A broken first data line is final: the valid one after it is not tried. The body without a
    // line feed yields no tasks, because an unfinished line is not an event even when its JSON is
    // whole. Status 403 wins over the data line sent with it. A connection cut after the head, a
    // service that never answers and a stream that stays open without data all give the same
    // message.
    const Case cases[] = {
        {{{"lines", {"data: {oops", "data: " + to_text(task_event())}}}, invalid_business_event},
        {{{"lines", {": only a comment", "event: x"}}}, no_business_tasks},
        {{{"body", "data: {}"}, {"chunked", true}}, no_business_tasks},
        {{{"body", long_line}, {"chunked", true}}, business_event_too_long},
        {{{"status", 403}, {"lines", {"data: {}"}}}, session_forbidden},
        {{{"bodySize", 100}, {"dropAfterHead", true}}, business_feed_unavailable},
        {{{"neverAnswer", true}}, business_feed_unavailable},
        {{{"lines", {": waiting"}}, {"keepOpen", true}}, business_feed_unavailable},  // the 10-second limit
    };
    for (const auto& c : cases) {
        service.reset();
        Json fault = c.fault;
        fault["path"] = task_events_path;
        service.fault(fault);
        auto answer = run("business_tasks");
        ASSERT_FALSE(answer) << c.fault;
        EXPECT_EQ(answer.error().text, c.message) << c.fault;
    }
}

class BusinessReference : public test::BrokerFixture {
protected:
    Answer with(const Json& record) {
        service.fault({{"path", "/native/api/business-reference"}, {"body", to_text(record)}});
        return run("business_reference");
    }
};

TEST_F(BusinessReference, Records) {
    // The second page is a plain number, yet the first case expects the list back unchanged, so
    // the command does not check single pages.
    const Json pages = Json::array({{{"title", "One"}, {"b", 1}}, 2});
    // Two layers, each with its own schema: the record says whether anything is published, and the
    // reference inside it holds the pages.
    const Json published = {{"schema", "lumetra.business-record/1"},
                            {"state", "published"},
                            {"reference", {{"schema", "lumetra.business-reference/1"}, {"pages", pages}}}};
    struct Case {
        std::function<void(Json&)> change;
        std::string expected;  // JSON text, or the message
        bool ok;
    };
    // Not published gives an empty list, whether the record still has a reference or not. The last
    // case is also not published but has an unknown record schema and must fail, so the schema is
    // checked before the state. A published record needs a reference with the right schema and a
    // list of pages.
    const Case cases[] = {
        {[](Json&) {}, to_text(pages), true},
        {[](Json& r) { r["state"] = "not-published"; }, "[]", true},
        {[](Json& r) {
             r = {{"schema", "lumetra.business-record/1"}, {"state", "not-published"}};
         },
         "[]", true},
        {[](Json& r) { r["reference"]["pages"] = Json::object(); }, std::string(business_reference_unavailable), false},
        {[](Json& r) { r.erase("reference"); }, std::string(business_reference_unavailable), false},
        {[](Json& r) { r["reference"]["schema"] = "x"; }, std::string(business_reference_unavailable), false},
        {[](Json& r) {
             r["schema"] = "lumetra.business-record/2";
             r["state"] = "not-published";
         },
         std::string(unsupported_business_reference), false},
    };
    for (const auto& c : cases) {
        service.reset();
        Json record = published;
        c.change(record);
        auto answer = with(record);
        // Stops the test on a mismatch, because the next line reads either the value or the error
        // depending on ok.
        ASSERT_EQ(answer.has_value(), c.ok) << record;
        EXPECT_EQ(c.ok ? answer->json : answer.error().text, c.expected) << record;
    }
    service.reset();
    // Set directly instead of through with, which would turn the text into a quoted JSON string
    // and so into valid JSON.
    service.fault({{"path", "/native/api/business-reference"}, {"body", "<html>"}});
    auto answer = run("business_reference");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, invalid_business_reference);
}

TEST_F(BusinessReference, DefaultReference) {
    auto answer = run("business_reference");
    ASSERT_TRUE(answer) << message_of(answer);
    const Json pages = *parse_json(answer->json);
    ASSERT_EQ(pages.size(), 5U);
    EXPECT_EQ(pages[0]["id"], "operating-model");
    EXPECT_EQ(pages[0]["title"], "Operating model");
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(pages[0]["blocks"][0], (Json{{"kind", "h1"}, {"text", "Operating model"}}));
    EXPECT_EQ(pages[4]["id"], "escalation-contacts");
}

class Portfolio : public test::BrokerFixture {
protected:
    // The same folder SetUp gives the application as its data folder, so the command finds what
    // the test writes here.
    std::filesystem::path file() const { return folder / "data" / std::string(portfolio_file_name); }
    Answer with(const Json& inventory) {
        // The temporary stream closes at the end of the statement, so the content is on file
        // before the command reads it. Opening it also empties an earlier file, which lets a loop
        // call this again and again.
        std::ofstream(file()) << to_text(inventory);
        return run("portfolio_inventory");
    }
    static Json inventory(Json projects) { return {{"schema", "lumetra.portfolio/1"}, {"projects", projects}}; }
    // The description is Json and not a string, so that a case can pass a wrong type such as 5.
    static Json project(std::string name, Json description = "d") {
        return {{"name", std::move(name)}, {"description", std::move(description)}};
    }
};

TEST_F(Portfolio, CleanList) {
    Json projects = Json::array({project("owner/repo"), project("a.b_c-d/x.y"), project("o/r2"), project("o/r3")});
    // Only a literal true makes a project featured: "yes", 1 and a missing member all come out as
    // false. The stars member is not in the answer, and the projects keep their order.
    projects[0]["featured"] = true;
    projects[0]["stars"] = 12;
    projects[1]["featured"] = "yes";
    projects[2]["featured"] = 1;
    auto answer = with(inventory(projects));
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(answer->json, R"([{"description":"d","featured":true,"name":"owner/repo"},)"
                            R"({"description":"d","featured":false,"name":"a.b_c-d/x.y"},)"
                            R"({"description":"d","featured":false,"name":"o/r2"},)"
                            R"({"description":"d","featured":false,"name":"o/r3"}])");
}

TEST_F(Portfolio, ProjectRules) {
    struct Case {
        Json projects;
        std::string_view message;
    };
    // 161 bytes, which is refused. The same name cut to the limit is accepted, so the length alone
    // decides between the two.
    const std::string long_name = "o/" + std::string(159, 'r');
    std::string thousand;
    // Each character takes two bytes in UTF-8, so the text has 1000 characters in 2000 bytes. It
    // is accepted and one more character is refused, which shows that the limit counts characters.
    for (int i = 0; i < 1000; ++i) {
        thousand += "ü";
    }
    // An empty message means the list must be accepted. A name needs exactly one slash with text
    // on both sides and no space. A project without a name, or one that is not an object, counts
    // as a bad reference. An empty list makes the portfolio invalid, while projects that are not a
    // list have a different message.
    const Case cases[] = {
        {Json::array({project("owner/")}), invalid_repository_reference},
        {Json::array({project("/repo")}), invalid_repository_reference},
        {Json::array({project("a/b/c")}), invalid_repository_reference},
        {Json::array({project("owner repo/x")}), invalid_repository_reference},
        {Json::array({project("ownerrepo")}), invalid_repository_reference},
        {Json::array({project(long_name)}), invalid_repository_reference},
        {Json::array({project(long_name.substr(0, repository_reference_max_bytes))}), ""},
        {Json::array({Json{{"description", "d"}}}), invalid_repository_reference},
        {Json::array({7}), invalid_repository_reference},
        {Json::array({project("o/r", 5)}), invalid_repository_description},
        {Json::array({Json{{"name", "o/r"}}}), invalid_repository_description},
        {Json::array({project("o/r", thousand)}), ""},
        {Json::array({project("o/r", thousand + "x")}), invalid_repository_description},
        {Json::array({project("o/r"), project("o/R"), project("o/r")}), portfolio_references_repeat},
        {Json::array(), invalid_portfolio},
        {Json::object(), portfolio_projects_unavailable},
    };
    for (const auto& c : cases) {
        auto answer = with(inventory(c.projects));
        if (c.message.empty()) {
            EXPECT_TRUE(answer) << message_of(answer);
        } else {
            ASSERT_FALSE(answer) << c.projects;
            EXPECT_EQ(answer.error().text, c.message) << c.projects;
        }
    }
}

TEST_F(Portfolio, FileRules) {
    // SetUp creates the data folder empty, so this first run meets a missing file.
    auto answer = run("portfolio_inventory");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, portfolio_missing);

    // A wrong or missing schema makes the file invalid when projects are present. The last text
    // has neither schema nor projects and gets the message about projects, so that check comes
    // first.
    const std::pair<std::string, std::string_view> cases[] = {
        {"{", invalid_portfolio},
        {R"({"schema":"lumetra.portfolio/2","projects":[{"name":"o/r","description":""}]})", invalid_portfolio},
        {R"({"projects":[{"name":"o/r","description":""}]})", invalid_portfolio},
        {R"({"schema":"lumetra.portfolio/1"})", portfolio_projects_unavailable},
        {R"([1])", portfolio_projects_unavailable},
    };
    for (const auto& [text, message] : cases) {
        std::ofstream(file()) << text;
        answer = run("portfolio_inventory");
        ASSERT_FALSE(answer) << text;
        EXPECT_EQ(answer.error().text, message) << text;
    }

    // Too large, even when the JSON itself is fine.
    std::string big = to_text(inventory(Json::array({project("o/r")})));
    // Spaces after the value are still valid JSON, so size is the only thing wrong. One byte over
    // the limit fails, and exactly the limit passes below.
    big.resize(portfolio_max_bytes + 1, ' ');
    std::ofstream(file()) << big;
    answer = run("portfolio_inventory");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, invalid_portfolio);
    big.resize(portfolio_max_bytes);
    std::ofstream(file()) << big;
    EXPECT_TRUE(run("portfolio_inventory"));

    // Having no data folder at all is told apart from a folder without the file.
    app.data_dir.reset();
    answer = run("portfolio_inventory");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, portfolio_storage_unavailable);
}

TEST_F(Portfolio, LinkIsRefusedNotFollowed) {
    const auto real = folder / "real.json";
    // The target holds a valid portfolio, so the refusal can come only from the link.
    std::ofstream(real) << to_text(inventory(Json::array({project("o/r")})));
    std::filesystem::create_symlink(real, file());
    auto answer = run("portfolio_inventory");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, invalid_portfolio);

    // This removes the link and not its target, which frees the name for a directory. That must be
    // refused with the same message.
    std::filesystem::remove(file());
    std::filesystem::create_directory(file());
    answer = run("portfolio_inventory");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, invalid_portfolio);
}

TEST_F(Portfolio, ProjectCountLimit) {
    Json projects = Json::array();
    for (std::size_t i = 0; i < portfolio_max_projects; ++i) {
        // The number keeps the names distinct, so the rule against repeats does not interfere with
        // the count.
        projects.push_back(project("owner/repo-" + std::to_string(i)));
    }
    auto answer = with(inventory(projects));
    ASSERT_TRUE(answer) << message_of(answer);
    // At exactly the limit the whole list comes back; nothing is cut off without notice.
    EXPECT_EQ(parse_json(answer->json)->size(), portfolio_max_projects);

    // One project over the limit rejects the whole file instead of shortening the list.
    projects.push_back(project("owner/one-more"));
    answer = with(inventory(projects));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, invalid_portfolio);
}

}  // namespace
}  // namespace lumetra
