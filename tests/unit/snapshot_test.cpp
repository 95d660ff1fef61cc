/*
 * Tests the way from the service's view, a JSON text with a jobs array, to the execution list and
 * the JSON that the page receives. One route parses the view into a list and writes it with
 * to_json; the other, snapshot_from_view, yields list and page together, and both must agree. A
 * malformed view is refused as a whole, a job without usable ids is skipped, and a bad optional
 * field falls back to empty or null. The command tests then check that a list reaches the
 * session's cache only if the read succeeds and the session has not changed meanwhile.
 */
#include <gtest/gtest.h>

#include <future>

#include "broker/snapshot.h"
#include "support/broker_locks.h"
#include "support/fixture.h"

namespace lumetra {
namespace {

using test::message_of;

// Builds one job with the three ids that a job needs in order to be kept. The extra text goes in
// as raw JSON members after a comma, without escaping, so a case can pass wrong types or repeat a
// key; job("") gives just the three ids.
std::string job(std::string_view extra, std::string_view id = "a1", std::string_view session = "s1",
                std::string_view turn = "t1") {
    std::string text = R"({"id":")" + std::string(id) + R"(","sessionId":")" + std::string(session) +
                       R"(","turnId":")" + std::string(turn) + "\"";
    if (!extra.empty()) {
        text += ",";
        text += extra;
    }
    return text + "}";
}

// A failed parse is recorded but does not stop the test, and an empty list comes back; callers
// that assert the size first stop before they index into it. The error is read only when the check
// fails, since gtest evaluates the streamed text only then.
ExecutionList parse_ok(const std::string& view) {
    auto list = executions_from_view(view);
    EXPECT_TRUE(list) << list.error().text;
    return list ? std::move(*list) : ExecutionList{};
}

// Strings with different allocators have no common comparison, so the parsed values are copied
// into ordinary strings before they are compared with the expected ones.
std::optional<std::string> plain(const std::optional<std::pmr::string>& text) {
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::vector<std::string> plain(const std::pmr::vector<std::pmr::string>& texts) {
    return {texts.begin(), texts.end()};
}

// Text that is not one complete JSON value is invalid, including anything left over after it.
// Valid JSON without a jobs array is unsupported. Two complete jobs with the same id are
// duplicates even when their session and turn differ.
TEST(Executions, ViewShapes) {
    struct Case {
        std::string view;
        std::string_view message;
    };
    const Case cases[] = {
        {"{\"jobs\":{}}", snapshot_unsupported},
        {"[]", snapshot_unsupported},
        {"{}", snapshot_unsupported},
        {"{\"jobs\":[]} x", snapshot_invalid},
        {"{\"jobs\":[", snapshot_invalid},
        {"{\"jobs\":[" + job("") + "," + job("", "a1", "s2", "t2") + "]}", snapshot_duplicate},
    };
    for (const auto& c : cases) {
        auto list = executions_from_view(c.view);
        ASSERT_FALSE(list) << c.view;
        EXPECT_EQ(list.error().text, c.message) << c.view;
    }
    EXPECT_TRUE(parse_ok(" {\"jobs\":[]}\n").empty());
}

// The first number is about 1.2e20, above the largest unsigned 64-bit value of about 1.8e19.
// Neither number is used in the list, so they must not cost the user the whole view, be they
// beside the jobs or inside one.
TEST(Executions, NumbersBeyondSixtyFourBitsAreStillJson) {
    const std::string wide = "{\"revision\":123456789012345678901,\"jobs\":[" +
                             job(R"("title":"Drift","cost":-98765432109876543210)") + "]}";
    const auto list = parse_ok(wide);
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list[0].title, "Drift");
    EXPECT_EQ(to_json(list), to_json(parse_ok("{\"jobs\":[" + job(R"("title":"Drift")") + "]}")));
    // Still only valid JSON is read.
    auto broken = executions_from_view("{\"revision\":123456789012345678901,\"jobs\":[}");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().text, snapshot_invalid);
}

// Four of the six entries are dropped: an empty session, a numeric turn, an empty turn and a bare
// 42. The id a1 occurs four times but only once in a complete job, so the duplicate check has to
// come after the completeness check.
TEST(Executions, IncompleteJobsAreSkippedAndDoNotCountAsDuplicates) {
    const std::string view = "{\"jobs\":[" + job("", "a1", "", "t1") + "," +
                             R"({"id":"a1","sessionId":"s","turnId":7},)" + job("", "a1", "s", "") + ",42," +
                             job("", "a1") + "," + job("", "b2") + "]}";
    auto list = parse_ok(view);
    ASSERT_EQ(list.size(), 2U);
    EXPECT_EQ(list[0].id, "a1");
    EXPECT_EQ(list[1].id, "b2");
}

// The question is the overview whenever that is a string, even an empty one; only a missing or
// wrongly typed overview falls back to the description. An empty account becomes null, and
// categories keep their strings in order while other elements are dropped.
TEST(Executions, FieldsAndFallbacks) {
    struct Case {
        std::string extra;
        std::string question;
        std::optional<std::string> account;
        std::vector<std::string> categories;
    };
    const Case cases[] = {
        {R"("originalCommission":{"overview":""},"description":"d")", "", std::nullopt, {}},
        {R"("originalCommission":{"overview":5},"description":"d")", "d", std::nullopt, {}},
        {R"("originalCommission":"x","description":"d")", "d", std::nullopt, {}},
        {R"("description":3)", "", std::nullopt, {}},
        {R"("accountId":"")", "", std::nullopt, {}},
        {R"("accountId":"acct")", "", "acct", {}},
        {R"("categories":["a",1,"b",null])", "", std::nullopt, {"a", "b"}},
        {R"("categories":"a")", "", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        auto list = parse_ok("{\"jobs\":[" + job(c.extra) + "]}");
        ASSERT_EQ(list.size(), 1U) << c.extra;
        EXPECT_EQ(std::string_view(list[0].question), c.question) << c.extra;
        EXPECT_EQ(plain(list[0].account_id), c.account) << c.extra;
        EXPECT_EQ(plain(list[0].categories), c.categories) << c.extra;
    }
    // Wrong types in optional fields empty those fields but keep the job, because its three ids
    // are good.
    auto full = parse_ok("{\"jobs\":[" + job(R"("title":"T","status":"completed","answer":{"text":"R"})") + "," +
                         job(R"("title":1,"status":false,"answer":"R")", "b") + "]}");
    EXPECT_EQ(full[0].title, "T");
    EXPECT_EQ(full[0].status, "completed");
    EXPECT_EQ(full[0].report, "R");
    EXPECT_EQ(full[1].title, "");
    EXPECT_EQ(full[1].status, "");
    EXPECT_EQ(full[1].report, "");
}

// A pdf path is kept only if it names a single file directly below the job's own id. The id is
// compared as a whole segment, so ab does not match /files/abc/. The last two rows have matching
// paths, but their ids hold characters outside letters, digits, hyphen and underscore. A refused
// path costs the job its artifact, not its place in the list.
TEST(Executions, ArtifactRule) {
    struct Case {
        std::string_view id;
        std::string_view pdf;
        bool kept;
    };
    const Case cases[] = {
        {"ab_C-9", "/files/ab_C-9/report.pdf", true}, {"ab", "/files/ab/a.pdf", true},
        {"ab", "/files/ab/x-1.2_final.pdf", true},    {"ab", "/files/cd/report.pdf", false},
        {"ab", "/files/abc/report.pdf", false},       {"ab", "/files/ab/.pdf", false},
        {"ab", "/files/ab/a..b.pdf", false},          {"ab", "/files/ab/sub/report.pdf", false},
        {"ab", "/files/ab/report.PDF", false},        {"ab", "/files/ab/.hidden.pdf", false},
        {"ab", "/files/ab/re port.pdf", false},       {"ab", "files/ab/report.pdf", false},
        {"a~b", "/files/a~b/report.pdf", false},      {"a.b", "/files/a.b/report.pdf", false},
    };
    for (const auto& c : cases) {
        const std::string extra = R"("pdf":")" + std::string(c.pdf) + "\"";
        auto list = parse_ok("{\"jobs\":[" + job(extra, c.id) + "]}");
        ASSERT_EQ(list.size(), 1U);
        EXPECT_EQ(list[0].artifact.has_value(), c.kept) << c.id << " " << c.pdf;
        if (c.kept) {
            EXPECT_EQ(std::string_view(*list[0].artifact), c.pdf);
        }
    }
    EXPECT_FALSE(parse_ok("{\"jobs\":[" + job(R"("pdf":7)") + "]}")[0].artifact);
}

TEST(Executions, PageFormKeepsDeclaredOrder) {
    // The account, status, question and report stay unset, to show that a missing account is
    // written as null and empty texts as empty strings.
    Execution e;
    e.id = "i";
    e.session_id = "s";
    e.turn_id = "t";
    e.title = "quote \" slash \\ line\n\x01 é";
    e.categories = {"x", "y"};
    e.artifact = "/files/i/r.pdf";
    EXPECT_EQ(to_json(ExecutionList{e}),
              R"([{"id":"i","sessionId":"s","turnId":"t","accountId":null,"title":"quote \" slash \\ line\n\u0001 é",)"
              R"("status":"","question":"","categories":["x","y"],"report":"","artifact":"/files/i/r.pdf"}])");
    EXPECT_EQ(to_json(ExecutionList{}), "[]");
    // What the page receives parses back to the same values.
    auto round = parse_json(to_json(ExecutionList{e}));
    ASSERT_TRUE(round);
    EXPECT_EQ((*round)[0]["title"], e.title);
}

// The page copies clean text in blocks of 16, 8 and 4 bytes; every length around those sizes, with a byte that
// needs an escape at each position (alone or before a quote at the end), comes out as escaped byte by byte.
TEST(Executions, PageEscapesEveryByteWhereverItFalls) {
    // The slow reference: it looks at one byte at a time and so has no block edges to get wrong.
    const auto escaped = [](std::string_view text) {
        std::string out;
        for (const char c : text) {
            // Where char is signed, a byte such as 0xc3 is negative and would pass the test for
            // control bytes below; the cast keeps it above 0x20. For 0x1f the two digits are then
            // 1 and f.
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += c;
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\t') {
                out += "\\t";
            } else if (byte < 0x20) {
                constexpr std::string_view hex = "0123456789abcdef";
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            } else {
                out += c;
            }
        }
        return out;
    };
    // Forty is two blocks of 16 and one of 8, so the lengths up to it cover each block size, their
    // combinations and the odd bytes left at the end.
    for (std::size_t length = 0; length <= 40; ++length) {
        // When at equals length no special byte is placed, which gives the clean text for that
        // length.
        for (std::size_t at = 0; at <= length; ++at) {
            for (const char special : {'"', '\\', '\n', '\t', '\x01', '\x1f'}) {
                for (const bool quote_last : {false, true}) {
                    std::string text(length, 'a');
                    // Every third byte is replaced, giving 0xc3 at 0, a space at 3, a tilde at 6
                    // and 0xa9 at 9. The two high bytes do not form whole characters here, so the
                    // text must be copied without being decoded.
                    for (std::size_t i = 0; i < length; i += 3) {
                        text[i] = "\xc3\xa9~ "[i % 4];  // bytes at and above 0x20 that stay as they are
                    }
                    if (at < length) {
                        text[at] = special;
                    }
                    if (quote_last && length > 0) {
                        text[length - 1] = '"';
                    }
                    Execution e;
                    e.id = "i";
                    e.session_id = "s";
                    e.turn_id = "t";
                    e.title = text;
                    const std::string page = to_json(ExecutionList{e});
                    const std::string_view title = R"("title":")";
                    const std::size_t start = page.find(title) + title.size();
                    // The title ends at the first quote, comma and status key. The test text holds
                    // no comma, so that match cannot fall inside the title.
                    ASSERT_EQ(page.substr(start, page.find(R"(","status")") - start), escaped(text))
                        << "length " << length << " at " << at << " byte " << int(special);
                }
            }
        }
    }
}

// The last two views repeat a title, once beside a number too wide for 64 bits. Whichever title
// counts, the page and both lists must pick the same one.
TEST(Executions, OnePassPageAgreesWithTheListForm) {
    // Read back, this is 40 clean bytes, a quote, 17 more clean bytes and two control bytes, so
    // the escapes fall off the 16-byte block edges.
    const std::string long_text = std::string(40, 'x') + "\\\"" + std::string(17, 'y') + "\\u001f\\n";
    const std::string views[] = {
        "{\"jobs\":[]}",
        "{\"jobs\":[" + job(R"("title":"a\"b\\c\u0001d\u00e9\/","categories":["\t",2,"\u2028"],"accountId":"")") + "," +
            job(R"("answer":{"text":")" + long_text + R"("},"pdf":"/files/b/r.pdf","accountId":"q")", "b") + "]}",
        "{\"jobs\":[" +
            job(R"("title":"first","title":"second","originalCommission":{"overview":1},"description":"d")") + "]}",
        "{\"n\":123456789012345678901,\"jobs\":[" + job(R"("title":"first","title":"second")") + "]}",
    };
    for (const auto& view : views) {
        auto read = snapshot_from_view(view);
        ASSERT_TRUE(read) << view;
        EXPECT_EQ(read->page, to_json(read->executions)) << view;
        EXPECT_EQ(read->executions, parse_ok(view)) << view;
    }
    auto escaped = snapshot_from_view(views[1]);
    ASSERT_TRUE(escaped);
    EXPECT_TRUE(escaped->page.starts_with(R"([{"id":"a1","sessionId":"s1","turnId":"t1","accountId":null,)"
                                          R"("title":"a\"b\\c\u0001dé/","status":"","question":"",)"
                                          "\"categories\":[\"\\t\",\"\xe2\x80\xa8\"],"))
        << escaped->page;
    for (const auto& [view, message] : {std::pair<std::string, std::string_view>{"{\"jobs\":[", snapshot_invalid},
                                        {"{\"jobs\":7}", snapshot_unsupported},
                                        {"{\"jobs\":[" + job("") + "," + job("") + "]}", snapshot_duplicate}}) {
        auto read = snapshot_from_view(view);
        ASSERT_FALSE(read) << view;
        EXPECT_EQ(read.error().text, message) << view;
    }
}

// Only the 36-character form with hyphens and lower-case hex digits passes, so one id cannot
// appear under two spellings. The rows include texts one character short and one too long.
TEST(UuidKey, CanonicalLowerCaseOnly) {
    EXPECT_TRUE(uuid_key("123e4567-e89b-42d3-a456-426614174000"));
    for (auto text : {"123E4567-E89B-42D3-A456-426614174000", "123e4567e89b42d3a456426614174000",
                      "{123e4567-e89b-42d3-a456-426614174000}", "123e4567-e89b-42d3-a456-42661417400",
                      "123e4567-e89b-42d3-a456-4266141740000", "123e4567-e89b-42d3-a456_426614174000",
                      "123e4567-e89b-42d3-a456-42661417400g", ""}) {
        EXPECT_FALSE(uuid_key(text)) << text;
    }
}

class SnapshotCommand : public test::BrokerFixture {};

TEST_F(SnapshotCommand, ReadsCachesAndAnswersInRecordOrder) {
    auto answer = run("snapshot");
    ASSERT_TRUE(answer) << message_of(answer);
    auto list = parse_json(answer->json);
    ASSERT_TRUE(list && list->is_array());
    EXPECT_GE(list->size(), 5U);
    EXPECT_TRUE(answer->json.starts_with(R"([{"id":)"));
    EXPECT_EQ(test::session_state(*broker).lock()->executions.size(), list->size());
    // The cached list and the answer must be the same records in the same order.
    EXPECT_EQ(answer->json, to_json(test::session_state(*broker).lock()->executions));

    const Json log = service.requests();
    // A single request shows that no separate read was needed for the session, which already
    // agrees with the cookie.
    ASSERT_EQ(log.size(), 1U);
    EXPECT_EQ(log[0]["path"], "/native/api/view/lumetras");
    EXPECT_EQ(log[0]["headers"]["accept"], "application/json");
    EXPECT_EQ(log[0]["headers"]["cookie"], "lumetra_session=" + std::string(test::dev_token));
}

TEST_F(SnapshotCommand, FailureLeavesTheCache) {
    // Fills the cache first, so that each failure below has a list it could wrongly replace.
    ASSERT_TRUE(run("snapshot"));
    const auto before = test::session_state(*broker).lock()->executions;
    struct Case {
        Json fault;
        std::string_view message;
    };
    const Case cases[] = {
        {{{"status", 500}, {"body", "{}"}}, "Lumetra returned HTTP 500."},
        {{{"body", "not json"}}, snapshot_invalid},
        {{{"body", R"({"jobs":[{"id":"a","sessionId":"s","turnId":"t"},{"id":"a","sessionId":"s","turnId":"u"}]})"}},
         snapshot_duplicate},
        {{{"body", R"({"jobs":null})"}}, snapshot_unsupported},
    };
    for (const auto& c : cases) {
        service.reset();
        Json fault = c.fault;
        fault["path"] = "/native/api/view/lumetras";
        service.fault(fault);
        auto answer = run("snapshot");
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().text, c.message);
        EXPECT_EQ(test::session_state(*broker).lock()->executions, before);
    }
}

// The body is padded with spaces to exactly snapshot_limit, which must still be accepted. White
// space after the JSON value is allowed, so the answer stays an empty list.
TEST_F(SnapshotCommand, ExactLimitBodyIsAccepted) {
    std::string view = R"({"jobs":[]})";
    service.fault({{"path", "/native/api/view/lumetras"}, {"body", view}, {"bodySize", snapshot_limit}, {"fill", " "}});
    auto answer = run("snapshot");
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(answer->json, "[]");
}

TEST_F(SnapshotCommand, SessionChangeDuringTheReadDiscardsTheList) {
    service.fault({{"path", "/native/api/view/lumetras"}, {"body", R"({"jobs":[]})"}, {"holdHead", "view"}});
    std::promise<Answer> result;
    dispatcher->dispatch("snapshot", "{}", [&](const Answer& a) { result.set_value(a); });
    ASSERT_TRUE(service.wait_for_requests("/native/api/view/lumetras"));
    // The change has to fall between the request's arrival and its response. The held list was
    // asked for with the old token, so keeping it would show one session's records in another.
    change_session("another-token");
    service.open_gate("view");
    auto answer = result.get_future().get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, connection_changed);
    EXPECT_TRUE(test::session_state(*broker).lock()->executions.empty());
}

}  // namespace
}  // namespace lumetra
