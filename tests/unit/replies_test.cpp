/*
 * Checks the two commands that fetch one execution's result: execution_reply for its text and
 * download_report for its PDF. The fixtures put executions straight into the session state, since
 * both commands look the id up there before they ask the service. A fault then fixes what the
 * service sends back, and the tests judge the answer, the recorded requests and, for reports, the
 * Downloads folder. Where the session must change mid-request, the service holds its response at a
 * named gate until the test opens it.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <future>

#include "broker/replies.h"
#include "support/broker_locks.h"
#include "support/fixture.h"

namespace lumetra {
namespace {

using test::message_of;

// Sixteen lower-case hex digits, the one form of id that execution_reply accepts.
constexpr std::string_view done_id = "0123456789abcdef";

// The space, slash and plus in these values are there to be encoded. In the request they must
// appear as space+one, turn%2F1 and acct%2B1.
Execution cached(const std::string& id, const std::string& status, std::optional<std::string> artifact = std::nullopt) {
    Execution e;
    e.id = id;
    e.session_id = "space one";
    e.turn_id = "turn/1";
    e.account_id = "acct+1";
    e.status = status;
    e.artifact = std::move(artifact);
    return e;
}

// The identity fields repeat those of cached() for done_id, so the document is accepted as it
// stands and a test can spoil one field at a time.
Json reply_document(std::string_view text) {
    return {{"schema", "lumetra.exact-results/1"},
            {"kind", "final"},
            {"available", true},
            {"id", done_id},
            {"sessionId", "space one"},
            {"turnId", "turn/1"},
            {"accountId", "acct+1"},
            {"textTruncated", false},
            {"text", text}};
}

class Replies : public test::BrokerFixture {
protected:
    void SetUp() override {
        BrokerFixture::SetUp();
        // Just the first entry can be read. The next two have a status that is not exactly
        // "completed", and the last loses its account below. The lock taken here is a temporary
        // that ends with the statement, so the next statement can lock again.
        test::session_state(*broker).lock()->executions = {
            cached(std::string(done_id), "completed"),
            cached("1111111111111111", "Completed"),
            cached("2222222222222222", "complete", "/files/2222222222222222/r.pdf"),
            cached("3333333333333333", "completed"),
        };
        test::session_state(*broker).lock()->executions[3].account_id.reset();
    }
    void serve(const Json& document) {
        // The path is given without the query string that the real request carries.
        service.fault({{"path", "/api/result/" + std::string(done_id)}, {"body", to_text(document)}});
    }
    Answer reply_for(std::string_view id) { return run("execution_reply", to_text(Json{{"id", id}})); }
};

TEST_F(Replies, ReadsTheExactReply) {
    serve(reply_document("Findings.\n"));
    auto answer = reply_for(done_id);
    ASSERT_TRUE(answer) << message_of(answer);
    // Just the text and the truncation flag are passed on, and the text keeps its final newline.
    EXPECT_EQ(answer->json, R"({"text":"Findings.\n","truncated":false})");
    const Json log = service.requests();
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0]["path"],
              "/api/result/0123456789abcdef?sessionId=space+one&turnId=turn%2F1&accountId=acct%2B1&kind=final"
              "&maxChars=50000");
    EXPECT_EQ(log[0]["headers"]["accept"], "application/json");
    EXPECT_EQ(log[0]["headers"]["cookie"], "lumetra_session=" + std::string(test::dev_token));
}

TEST_F(Replies, LookupFailuresSendNothing) {
    // Three kinds of failure, each with its own message: an id of the wrong case or length, a
    // well-formed id with no completed execution, and a completed execution without an account.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"0123456789ABCDEF", invalid_execution_identity},
        {"0123456789abcde", invalid_execution_identity},
        {"0123456789abcdef0", invalid_execution_identity},
        {"1111111111111111", completed_execution_unavailable},  // "Completed"
        {"2222222222222222", completed_execution_unavailable},  // "complete"
        {"4444444444444444", completed_execution_unavailable},
        {"3333333333333333", execution_profile_unavailable},
    };
    for (const auto& [id, message] : cases) {
        auto answer = reply_for(id);
        ASSERT_FALSE(answer) << id;
        EXPECT_EQ(answer.error().text, message) << id;
    }
    // These are all decided from the session's own list, so no request goes out.
    EXPECT_EQ(service.requests().size(), 0U);
}

TEST_F(Replies, ReplyMustNameThisExecution) {
    struct Case {
        std::string_view key;
        Json value;
        std::string_view message;
    };
    // A wrong identity or flag is a mismatch, while a missing, non-string or blank text means
    // there is no reply; U+3000 counts as blank too. Flags must be real booleans, so "true" in
    // quotes fails. "acct 1" is what "acct+1" turns into when its plus is decoded as a space, and
    // it must not pass for the same account.
    const Case cases[] = {
        {"schema", "lumetra.exact-results/2", reply_mismatch},
        {"kind", "draft", reply_mismatch},
        {"available", false, reply_mismatch},
        {"available", "true", reply_mismatch},
        {"id", "fedcba9876543210", reply_mismatch},
        {"sessionId", "space two", reply_mismatch},
        {"turnId", "turn/2", reply_mismatch},
        {"accountId", "acct 1", reply_mismatch},
        {"textTruncated", "false", reply_mismatch},
        {"text", nullptr, no_captured_reply},
        {"text", 7, no_captured_reply},
        {"text", " \n\t\u3000 ", no_captured_reply},
    };
    for (const auto& c : cases) {
        service.reset();
        Json document = reply_document("ok");
        document[std::string(c.key)] = c.value;
        serve(document);
        auto answer = reply_for(done_id);
        ASSERT_FALSE(answer) << c.key << " " << c.value;
        EXPECT_EQ(answer.error().text, c.message) << c.key << " " << c.value;
    }
}

TEST_F(Replies, TextLimitCountsCharacters) {
    // At two bytes each, the accepted text is twice reply_max_chars in bytes, so a limit counted
    // in bytes would refuse it. One more character is refused outright, not cut off.
    std::string at_limit;
    for (std::size_t i = 0; i < reply_max_chars; ++i) {
        at_limit += "é";  // two bytes each
    }
    serve(reply_document(at_limit));
    auto answer = reply_for(done_id);
    ASSERT_TRUE(answer) << message_of(answer);

    service.reset();
    serve(reply_document(at_limit + "x"));
    answer = reply_for(done_id);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, no_captured_reply);
}

TEST_F(Replies, TransportAndParseFailures) {
    struct Case {
        Json fault;
        std::string_view message;
    };
    // The 404 has a body that parses, so the status must be looked at first. The third body is one
    // byte over the limit. In the last case the connection ends after a head that announced 100
    // bytes.
    const Case cases[] = {
        {{{"body", "{"}}, invalid_captured_reply},
        {{{"status", 404}, {"body", "{}"}}, "Lumetra returned HTTP 404."},
        {{{"bodySize", reply_limit + 1}}, reader_limit_exceeded},
        {{{"bodySize", 100}, {"dropAfterHead", true}}, connection_interrupted},
    };
    for (const auto& c : cases) {
        service.reset();
        // Copied because the cases are const and the path still has to be added.
        Json fault = c.fault;
        fault["path"] = "/api/result/" + std::string(done_id);
        service.fault(fault);
        auto answer = reply_for(done_id);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text, c.message);
    }
}

TEST_F(Replies, SignOutDuringTheReadGivesTheSessionMessage) {
    // Two faults on the same path, each good for one request: the first request waits at "first"
    // and the second at "second".
    for (const char* gate : {"first", "second"}) {
        service.fault({{"path", "/api/result/" + std::string(done_id)},
                       {"body", to_text(reply_document("x"))},
                       {"holdHead", gate},
                       {"times", 1}});
    }
    // The answer arrives through a callback, and the promise lets the test block until it does.
    std::promise<Answer> result;
    dispatcher->dispatch("execution_reply", to_text(Json{{"id", done_id}}),
                         [&](const Answer& a) { result.set_value(a); });
    // Waits until the request has reached the service. Otherwise the session could change before
    // the lookup, and the test would check a refusal that never involved a reply in flight.
    ASSERT_TRUE(service.wait_for_requests("/api/result/" + std::string(done_id)));
    change_session(std::nullopt);
    service.open_gate("first");
    auto answer = result.get_future().get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, connect_workspace);

    // Signing in as someone else instead is a change of workspace.
    change_session(std::string(test::dev_token));
    // The list is filled again for the new session, so that the second lookup finds the id.
    test::session_state(*broker).lock()->executions = {cached(std::string(done_id), "completed")};
    std::promise<Answer> second;
    dispatcher->dispatch("execution_reply", to_text(Json{{"id", done_id}}),
                         [&](const Answer& a) { second.set_value(a); });
    // The service was not reset, so the first request is still in the log and the second makes
    // two.
    ASSERT_TRUE(service.wait_for_requests("/api/result/" + std::string(done_id), 2));
    {
        // A new generation is enough to refuse the reply, even though the token stays the same.
        // The inner scope gives the lock back before the gate opens, so the code that finishes the
        // reply can take it.
        auto held = test::session_state(*broker).lock();
        held->generation += 1;
    }
    service.open_gate("second");
    answer = second.get_future().get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, workspace_changed);
}

// The execution is still "running" and its id is not sixteen hex digits, yet its report can be
// downloaded: this command asks for an artifact, not for the rules that execution_reply applies.
class Reports : public test::BrokerFixture {
protected:
    static constexpr std::string_view id = "A-b_9";
    std::string artifact = "/files/A-b_9/report.pdf";
    std::string pdf = "%PDF-1.4\n% test report\n%%EOF\n";

    void SetUp() override {
        BrokerFixture::SetUp();
        test::session_state(*broker).lock()->executions = {cached(std::string(id), "running", artifact),
                                                           cached("no-artifact", "completed")};
    }
    // The artifact's path is requested under a /native prefix, so the fault has to carry the
    // prefix too.
    void serve(const std::string& body) { service.fault({{"path", "/native" + artifact}, {"body", body}}); }
    Answer download(std::string_view which = id) { return run("download_report", to_text(Json{{"id", which}})); }
    // The file name is built from the execution's id, not from the name in the artifact's path.
    std::filesystem::path saved() const { return folder / "Downloads" / "Lumetra-A-b_9.pdf"; }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
};

TEST_F(Reports, SavesANewFileOnce) {
    serve(pdf);
    // A known mask keeps the 0644 check below from depending on the environment. The mask belongs
    // to the whole process, so it is put back before an ASSERT can leave the test.
    const mode_t old_mask = ::umask(022);
    auto answer = download();
    ::umask(old_mask);
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(answer->json, "\"Lumetra-A-b_9.pdf\"");
    EXPECT_EQ(read(saved()), pdf);
    struct stat info {};
    ASSERT_EQ(::stat(saved().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644U);
    const Json log = service.requests();
    EXPECT_EQ(log[0]["path"], "/native/files/A-b_9/report.pdf");
    EXPECT_FALSE(log[0]["headers"].contains("accept"));

    service.reset();
    // A different body makes it visible if the second download overwrote or added to the first
    // file.
    serve("%PDF-2 something else");
    answer = download();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, report_exists);
    EXPECT_EQ(read(saved()), pdf);
}

TEST_F(Reports, RefusalsCreateNoFile) {
    struct Case {
        Json fault;
        std::string_view message;
    };
    // A report must begin with the five bytes "%PDF-": four are too few, and a space in place of
    // the hyphen fails. A 403 is refused although its body looks like a PDF. The last case cuts
    // the connection after 8 bytes, just past "%PDF-1.4", so a good beginning alone must not leave
    // a file.
    const Case cases[] = {
        {{{"body", "%PDF"}}, report_not_pdf},
        {{{"body", "%PDF 1.4"}}, report_not_pdf},
        {{{"body", "<html>error</html>"}}, report_not_pdf},
        {{{"status", 403}, {"body", "%PDF-1.4"}}, session_forbidden},
        {{{"bodySize", report_limit + 1}, {"body", "%PDF-"}}, reader_limit_exceeded},
        {{{"body", "%PDF-1.4 ......"}, {"dropAfterBytes", 8}}, connection_interrupted},
    };
    for (const auto& c : cases) {
        service.reset();
        Json fault = c.fault;
        fault["path"] = "/native" + artifact;
        service.fault(fault);
        auto answer = download();
        ASSERT_FALSE(answer) << c.fault;
        EXPECT_EQ(answer.error().text, c.message) << c.fault;
        EXPECT_FALSE(std::filesystem::exists(saved())) << c.fault;
    }
    // One execution is known but has no artifact, the other is not in the list; both give the same
    // message.
    for (auto missing : {"no-artifact", "unknown"}) {
        auto answer = download(missing);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text, no_downloadable_pdf);
    }
}

TEST_F(Reports, NoDownloadsFolder) {
    serve(pdf);
    app.downloads_dir.reset();
    auto answer = download();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, downloads_unavailable);
}

TEST_F(Reports, ExistingLinkIsNotFollowed) {
    serve(pdf);
    const auto target = folder / "elsewhere.pdf";
    // The link points to a file that does not exist. Opening the name for writing through the link
    // would create that target, so the link itself has to count as an existing report.
    std::filesystem::create_symlink(target, saved());
    auto answer = download();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, report_exists);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(Reports, SessionChangeDuringTheDownloadCreatesNoFile) {
    service.fault({{"path", "/native" + artifact}, {"body", pdf}, {"holdHead", "report"}});
    std::promise<Answer> result;
    dispatcher->dispatch("download_report", to_text(Json{{"id", id}}), [&](const Answer& a) { result.set_value(a); });
    ASSERT_TRUE(service.wait_for_requests("/native" + artifact));
    // The token is the one already in use, yet signing in again still counts as a change of
    // connection for a download in flight.
    change_session(std::string(test::dev_token));
    service.open_gate("report");
    auto answer = result.get_future().get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, connection_changed);
    EXPECT_FALSE(std::filesystem::exists(saved()));
}

TEST_F(Reports, WriteFailureRemovesThePartialFile) {
    serve(pdf);
    // A file-size limit makes the write fail part-way, as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    // SIGXFSZ would end the process by default. With it ignored, a write past the limit returns an
    // error that the download code can handle.
    rlimit old_limit{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit small = old_limit;
    // The test PDF is 29 bytes long, so at most its first 8 can be written. Lowering the soft
    // limit alone allows it to be raised again afterwards.
    small.rlim_cur = 8;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto answer = download();
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    // The limit held for every file this process writes, so it was restored before the first check
    // that could end the test early.
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, report_not_saved);
    // The file had already been created when the write failed, so its absence shows that the
    // partial copy was removed and will not block a later try as an existing report.
    EXPECT_FALSE(std::filesystem::exists(saved()));
}

}  // namespace
}  // namespace lumetra
