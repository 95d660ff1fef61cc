/*
 * Checks what is kept on disk for reading offline: the last workspace snapshot and the replies
 * that were opened, in two files under the app's data folder. KeptWorkspace goes through the
 * commands, where snapshot and execution_reply write and offline_workspace reads back. KeptReplies
 * calls the storage functions directly, with plain strings as accounts and a folder of its own.
 * Both rest on one rule: what is kept belongs to one account, is shown to that account alone and
 * is deleted when its session ends.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "broker/offline.h"
#include "broker/session_commands.h"
#include "support/fixture.h"
#include "support/samples.h"

namespace lumetra {
namespace {

using test::message_of;

// A file that cannot be opened gives an empty string, the same as an empty file, so callers make
// sure first that the file exists.
std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Both paths dereference app.data_dir, so the base fixture must have set it.
class KeptWorkspace : public test::BrokerFixture {
protected:
    std::filesystem::path workspace_file() const { return *app.data_dir / kept_workspace_file; }
    std::filesystem::path replies_file() const { return *app.data_dir / kept_replies_file; }

    // A failed command gives the string "failed" and not null, because null is the proper answer
    // for "nothing kept" and tests check for it with is_null().
    Json kept() {
        auto answer = run("offline_workspace");
        EXPECT_TRUE(answer) << message_of(answer);
        return answer ? *parse_json(answer->json) : Json("failed");
    }
    // A snapshot and one opened reply, as a visit leaves them.
    void visit() {
        // An ASSERT that fails in here leaves just this helper; the calling test is marked as
        // failed but runs on.
        auto snapshot = run("snapshot");
        ASSERT_TRUE(snapshot) << message_of(snapshot);
        auto reply = run("execution_reply", to_text(Json{{"id", test::drift_id}}));
        ASSERT_TRUE(reply) << message_of(reply);
        ASSERT_TRUE(std::filesystem::exists(workspace_file()));
        ASSERT_TRUE(std::filesystem::exists(replies_file()));
    }
};

TEST_F(KeptWorkspace, ASnapshotAndAnOpenedReplyAreKeptForTheirAccountOnly) {
    auto snapshot = run("snapshot");
    ASSERT_TRUE(snapshot) << message_of(snapshot);
    auto reply = run("execution_reply", to_text(Json{{"id", test::drift_id}}));
    ASSERT_TRUE(reply) << message_of(reply);

    for (const auto& file : {workspace_file(), replies_file()}) {
        struct stat info {};
        // The stat check also proves that the file is there, without which the search for the
        // token below would pass on an empty string. The mask 07777 takes in the set-id and sticky
        // bits, so the mode must be exactly read and write for the owner.
        ASSERT_EQ(::stat(file.c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 07777, 0600U) << file;
        EXPECT_EQ(contents(file).find(test::dev_token), std::string::npos) << "the token is never written";
    }
    const Json offline = kept();
    EXPECT_EQ(offline["executions"], *parse_json(snapshot->json));
    EXPECT_TRUE(offline["readAt"].is_number_integer());
    ASSERT_EQ(offline["replies"].size(), 1U);
    EXPECT_EQ(offline["replies"][0]["id"], test::drift_id);
    const Json opened = *parse_json(reply->json);
    EXPECT_EQ(offline["replies"][0]["text"], opened["text"]);
    EXPECT_EQ(offline["replies"][0]["truncated"], opened["truncated"]);

    // Another account signed in later (a pairing, a saved session) sees none of it, and it is gone.
    test::session_state(*broker).lock()->token = "another-token";
    // The token was swapped straight in the session state, so no sign-out has run. It is this read
    // that notices the other account and removes both files, which is why it comes before the two
    // checks below.
    EXPECT_TRUE(kept().is_null());
    EXPECT_FALSE(std::filesystem::exists(workspace_file()));
    EXPECT_FALSE(std::filesystem::exists(replies_file()));
}

TEST_F(KeptWorkspace, EveryEndOfTheSessionDeletesWhatWasKept) {
    struct Case {
        std::string_view what;
        std::function<Answer()> end;
    };
    // The lambdas capture the fixture by reference, so each acts on the broker, dispatcher and
    // cookies that the loop has set up by the time it is called.
    const Case cases[] = {
        {"disconnect", [&] { return run("disconnect"); }},
        {"a hosted sign-out",
         [&] {
             // An empty cookie list is how a sign-out on the hosted page looks to
             // workspace_session_ready.
             app.set_cookies(std::vector<platform::Cookie>());
             return run("workspace_session_ready");
         }},
        {"another user signing in",
         [&] {
             // Both tokens are mapped to users, so the service accepts the second one and names a
             // different person for it.
             service.sessions({{"tokens", {{test::dev_token, "avery.lind"}, {"another-token", "sam.rowe"}}}});
             app.set_session_cookie("another-token");
             return run("workspace_session_ready");
         }},
        {"a pairing for another user",
         [&]() -> Answer {
             service.sessions({{"tokens", {{test::dev_token, "avery.lind"}, {"another-token", "sam.rowe"}}}});
             // Pairing starts from a broker without a session and reads the token as one line of
             // input. The kept files belong to the app's folder, not to a broker, so the new
             // broker has to clear what the old one left.
             auto fresh = service.broker(std::nullopt);
             std::istringstream input("another-token\n");
             if (pair_from_input(*fresh, app, "app.lumetra.test", input) != std::string(pairing_verified) + "\n") {
                 return fail("not paired");
             }
             broker = std::move(fresh);
             // The dispatcher was built on the broker just replaced, so it has to be rebuilt
             // before the next command runs.
             dispatcher = std::make_unique<Dispatcher>(*broker, app, workers);
             return nothing();
         }},
    };
    for (const Case& c : cases) {
        // The case before has ended its session and may have changed the service's users, so each
        // one gets a reset service, a new broker and dispatcher, and the first token again.
        service.reset();
        broker = service.broker();
        dispatcher = std::make_unique<Dispatcher>(*broker, app, workers);
        app.set_session_cookie(std::string(test::dev_token));
        visit();
        auto ended = c.end();
        ASSERT_TRUE(ended) << c.what << ": " << message_of(ended);
        // The files are checked before kept() is called, because that read can delete them itself
        // and would hide a session end that left them behind.
        EXPECT_FALSE(std::filesystem::exists(workspace_file())) << c.what;
        EXPECT_FALSE(std::filesystem::exists(replies_file())) << c.what;
        EXPECT_TRUE(kept().is_null()) << c.what;
    }
}

// The same user paired again finds the workspace kept for them.
TEST_F(KeptWorkspace, APairingOfTheSameUserKeepsWhatWasKept) {
    visit();
    // The bytes are compared later, so a pairing that deleted the file and wrote it anew with
    // another time would be noticed.
    const std::string before = contents(workspace_file());
    std::istringstream input(std::string(test::dev_token) + "\n");
    EXPECT_EQ(pair_from_input(*service.broker(std::nullopt), app, "app.lumetra.test", input),
              std::string(pairing_verified) + "\n");
    EXPECT_EQ(contents(workspace_file()), before);
    EXPECT_TRUE(std::filesystem::exists(replies_file()));
}

TEST_F(KeptWorkspace, NothingIsKeptOrShownSignedOut) {
    broker = service.broker(std::nullopt);
    dispatcher = std::make_unique<Dispatcher>(*broker, app, workers);
    app.set_cookies(std::vector<platform::Cookie>());
    EXPECT_FALSE(run("snapshot"));
    EXPECT_FALSE(std::filesystem::exists(workspace_file()));
    // A workspace an earlier run left is not shown to nobody.
    ASSERT_TRUE(keep_workspace(app, account_tag(test::dev_token), 1, "[]"));
    EXPECT_TRUE(kept().is_null());
}

// Needs no broker or service. The folder carries the process id so that test processes running
// side by side do not share one, and it is cleared first in case an earlier process with that id
// left files.
class KeptReplies : public ::testing::Test {
protected:
    test::TestApp app;
    std::filesystem::path folder;

    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("lumetra-kept-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        app.data_dir = folder;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    static Json reply(std::string text) { return Json{{"text", std::move(text)}, {"truncated", false}}; }
    // Lists the ids in stored order, oldest first. Tests write a workspace for the account before
    // they call this, as replies are read back as part of it.
    std::vector<std::string> ids(std::string_view account) {
        std::vector<std::string> out;
        const Json kept = kept_for(app, account);
        for (const Json& entry : kept["replies"]) {
            out.push_back(entry["id"].get<std::string>());
        }
        return out;
    }
};

TEST_F(KeptReplies, TheNewestFiftyAreKeptAndAReplyOpenedAgainMovesToTheEnd) {
    ASSERT_TRUE(keep_workspace(app, "a", 1, "[]"));
    // Of reply-0 to reply-54 the last fifty stay, reply-5 to reply-54. Opening reply-10 again
    // moves it to the end without a second entry, so the count holds and reply-5 stays in front.
    for (int i = 0; i < 55; ++i) {
        ASSERT_TRUE(keep_reply(app, "a", "reply-" + std::to_string(i), reply("text")));
    }
    ASSERT_TRUE(keep_reply(app, "a", "reply-10", reply("again")));
    const auto kept = ids("a");
    ASSERT_EQ(kept.size(), kept_replies_count);
    EXPECT_EQ(kept.front(), "reply-5");
    EXPECT_EQ(kept.back(), "reply-10");
    EXPECT_EQ(std::ranges::count(kept, "reply-10"), 1);

    // A reply of another account replaces the file rather than joining it.
    ASSERT_TRUE(keep_reply(app, "b", "reply-b", reply("theirs")));
    // Writing the workspace after the reply also shows that it leaves the same account's replies
    // alone.
    ASSERT_TRUE(keep_workspace(app, "b", 2, "[]"));
    EXPECT_EQ(ids("b"), std::vector<std::string>{"reply-b"});
}

TEST_F(KeptReplies, TheTextsStayUnderTheirByteBound) {
    ASSERT_TRUE(keep_workspace(app, "a", 1, "[]"));
    // Three texts of a third each just fit the bound. The fourth pushes out the oldest, reply-0.
    const std::string large(kept_replies_bytes / 3, 'x');
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(keep_reply(app, "a", "reply-" + std::to_string(i), reply(large)));
    }
    EXPECT_EQ(ids("a"), (std::vector<std::string>{"reply-1", "reply-2", "reply-3"}));
}

TEST_F(KeptReplies, AnUnchangedWorkspaceIsWrittenAgainOnlyOnceItsTimeIsAMinuteOld) {
    const auto read_at = [&] { return kept_for(app, "a")["readAt"]; };
    // Times are in milliseconds. The same text at 30'000 is 29 seconds newer and is skipped, so
    // 1'000 stays. Changed text at 31'000 is written at once. At 91'000 the text is unchanged but
    // the stored time is exactly 60 seconds old, which is enough for a new write.
    ASSERT_TRUE(keep_workspace(app, "a", 1'000, "[]"));
    ASSERT_TRUE(keep_workspace(app, "a", 30'000, "[]"));
    EXPECT_EQ(read_at(), 1'000);
    ASSERT_TRUE(keep_workspace(app, "a", 31'000, "[{}]"));  // changed
    EXPECT_EQ(read_at(), 31'000);
    ASSERT_TRUE(keep_workspace(app, "a", 91'000, "[{}]"));
    EXPECT_EQ(read_at(), 91'000);
    // What was deleted is written again at the next read, whatever it held.
    forget_kept(app);
    // One second later with the same text would normally be skipped; it is written because the
    // file is gone.
    ASSERT_TRUE(keep_workspace(app, "a", 92'000, "[{}]"));
    EXPECT_EQ(read_at(), 92'000);
}

TEST_F(KeptReplies, AnUnreadableKeptWorkspaceShowsNothingAndGoes) {
    // Deleting the broken file on the first read means that later reads do not meet it again.
    ASSERT_TRUE(app.write_data_file(kept_workspace_file, "{not json"));
    EXPECT_TRUE(kept_for(app, "a").is_null());
    EXPECT_FALSE(std::filesystem::exists(folder / kept_workspace_file));
}

}  // namespace
}  // namespace lumetra
