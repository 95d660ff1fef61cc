/*
 * Tests how the broker adopts, checks and drops a session token, and how that token follows the
 * lumetra_session cookie and the saved secret. Tests based on the fixture send commands through a
 * dispatcher, then read the outcome back from the state behind the broker's locks. The generation
 * counter ties them together: adopting or clearing a session by command raises it, while a failure
 * that keeps the session, or a pairing, leaves it alone. A test that swaps the broker before
 * sending a command has to build a new Dispatcher too, because the dispatcher is bound to one
 * broker.
 */
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include "broker/session_commands.h"
#include "broker/session_store.h"
#include "hosted/cookie_bridge.h"
#include "support/broker_locks.h"
#include "support/fixture.h"

namespace lumetra {
namespace {

using test::message_of;

// The defaults form a cookie that session_cookies accepts for localhost, so a case spells out only
// what it makes wrong. The name is fixed here; cases about other names write out the whole Cookie.
platform::Cookie session(std::string value, std::string domain = "localhost", std::string path = "/",
                         bool secure = true, bool http_only = true) {
    return {"lumetra_session", std::move(value), std::move(domain), std::move(path), secure, http_only};
}

// The name must match exactly, case included, and both Secure and HttpOnly must be set. One
// leading dot before the host is accepted, but two dots or a subdomain are not.
TEST(CookieRule, SessionCookies) {
    struct Case {
        platform::Cookie cookie;
        bool matches;
    };
    const Case cases[] = {
        {session("a"), true},
        {session("a", ".localhost"), true},
        {session("a", "..localhost"), false},
        {session("a", "other.localhost"), false},
        {session("a", "localhost", "/lumetras"), false},
        {session("a", "localhost", "/", false), false},
        {session("a", "localhost", "/", true, false), false},
        {{"lumetra_session2", "a", "localhost", "/", true, true}, false},
        {{"Lumetra_session", "a", "localhost", "/", true, true}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hosted::session_cookies({c.cookie}, "localhost").size(), c.matches ? 1U : 0U)
            << c.cookie.name << " " << c.cookie.domain << " " << c.cookie.path;
    }
    // The cookie written for a token must pass the reader's own rule, or a session the program had
    // set itself would be ignored at the next look.
    const auto written = hosted::session_cookie_for("tok", "localhost");
    EXPECT_EQ(hosted::session_cookies({written}, "localhost").size(), 1U);
}

class Sessions : public test::BrokerFixture {
protected:
    // The temporary lock lasts until the end of the return statement, so the value is copied out
    // while locked and the lock is free again when the test goes on.
    std::uint64_t generation() { return test::session_state(*broker).lock()->generation; }
    std::optional<std::string> token() { return test::session_state(*broker).lock()->token; }
    std::string item_service() const { return session_item_service(broker->bundle_id()); }
};

TEST_F(Sessions, AdoptsTheHostedSession) {
    broker = service.broker(std::nullopt);
    dispatcher = std::make_unique<Dispatcher>(*broker, app, workers);
    // Planted so that the test can see it go: adopting a session also drops the governor
    // connection.
    test::governor_state(*broker).lock()->emplace(GovernorConnection{"https://vellmar.test", "a", "t"});
    auto ready = run("workspace_session_ready");
    ASSERT_TRUE(ready) << message_of(ready);
    EXPECT_EQ(ready->json, "true");
    EXPECT_EQ(token(), std::string(test::dev_token));
    EXPECT_EQ(generation(), 1U);
    EXPECT_FALSE(test::session_state(*broker).lock()->executions.empty());
    EXPECT_FALSE(test::governor_state(*broker).lock()->has_value());

    // Nothing changes while the cookie and the session agree.
    ASSERT_TRUE(run("workspace_session_ready"));
    EXPECT_EQ(generation(), 1U);
}

TEST_F(Sessions, SnapshotAnswersWithTheAdoptedList) {
    // The broker still holds the fixture's token, so the command must first adopt the cookie's
    // token. The service has to know that token as well, or the adoption would end as an expired
    // session.
    app.set_session_cookie("another-token");
    service.sessions({{"tokens", {{test::dev_token, "avery.lind"}, {"another-token", "sam.rowe"}}}});
    auto answer = run("snapshot");
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(token(), "another-token");
    EXPECT_EQ(service.count_requests("/native/api/view/lumetras"), 1U);  // the adoption's read is the answer
}

// Two matching cookies, or a jar that cannot be read, do not show who is signed in, so the held
// session stays. A jar that was read and yields no usable token ends the session, with a message
// only if a token was there but was refused.
TEST_F(Sessions, SynchronisationFailures) {
    struct Case {
        // No value means that there is no jar to read, which is an error; an empty vector is a jar
        // without cookies, which is a plain sign-out.
        std::optional<std::vector<platform::Cookie>> jar;
        std::string_view message;  // empty: signed out without a message
        bool keeps_session;
    };
    const Case cases[] = {
        {std::vector{session("a"), session("b", ".localhost")}, hosted::conflicting_sign_ins, true},
        {std::nullopt, hosted::open_lumetras_first, true},
        {std::vector{session(std::string(token_max_length + 1, 'x'))}, invalid_sign_in, false},
        {std::vector{session("not valid!")}, invalid_sign_in, false},
        {std::vector{session("unknown-token")}, session_expired, false},
        {std::vector{session("a", "localhost", "/", true, false)}, "", false},  // not HttpOnly: ignored
        {std::vector<platform::Cookie>(), "", false},
    };
    for (const Case& c : cases) {
        // Each case gets a new broker because an earlier one may have cleared the token and raised
        // the generation; the expected 0 or 1 counts from a fresh start.
        broker = service.broker();
        dispatcher = std::make_unique<Dispatcher>(*broker, app, workers);
        app.set_cookies(c.jar);
        auto ready = run("workspace_session_ready");
        if (c.message.empty()) {
            ASSERT_TRUE(ready) << message_of(ready);
            EXPECT_EQ(ready->json, "false");
        } else {
            ASSERT_FALSE(ready);
            EXPECT_EQ(ready.error().text, c.message);
        }
        EXPECT_EQ(token().has_value(), c.keeps_session) << c.message;
        EXPECT_EQ(generation(), c.keeps_session ? 0U : 1U) << c.message;
    }
}

// The hook swaps the cookie at the second read, so the token read first is out of date before it
// can be stored. Without that second look the broker would hold a token that the pages have
// already replaced.
TEST_F(Sessions, SignInThatChangesDuringTheCheckIsNotAdopted) {
    broker = service.broker(std::nullopt);
    dispatcher = std::make_unique<Dispatcher>(*broker, app, workers);
    app.before_cookie_read = [this](int read) {
        if (read == 2) {
            app.cookies = std::vector{session("a-newer-token")};  // already under the app's lock
        }
    };
    auto ready = run("workspace_session_ready");
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error().text, sign_in_changed);
    EXPECT_FALSE(token());
}

TEST_F(Sessions, DisconnectWaitsForARunningSynchronisation) {
    broker = service.broker(std::nullopt);
    dispatcher = std::make_unique<Dispatcher>(*broker, app, workers);
    service.fault({{"path", "/native/api/view/lumetras"}, {"body", R"({"jobs":[]})"}, {"holdHead", "view"}});
    std::promise<Answer> synced;
    dispatcher->dispatch("workspace_session_ready", "{}", [&](const Answer& a) { synced.set_value(a); });
    // Once the request has arrived, the synchronisation is known to be under way; without this
    // wait, the order of the two commands would be left to chance.
    ASSERT_TRUE(service.wait_for_requests("/native/api/view/lumetras"));
    std::promise<Answer> disconnect;
    dispatcher->dispatch("disconnect", "{}", [&](const Answer& a) { disconnect.set_value(a); });
    // The gate has to open before the wait below: the disconnection waits for the synchronisation,
    // which in turn waits for this held response.
    service.open_gate("view");
    auto disconnected = disconnect.get_future().get();
    ASSERT_TRUE(disconnected) << message_of(disconnected);
    auto ready = synced.get_future().get();
    ASSERT_TRUE(ready) << message_of(ready);
    // It finished first (true), unless the disconnection got in before it looked at the session (false).
    EXPECT_TRUE(ready->json == "true" || ready->json == "false") << ready->json;
    EXPECT_FALSE(token());
    // One step for the adoption and one for the disconnection, 0 to 1 to 2.
    EXPECT_EQ(generation(), 2U);
}

TEST_F(Sessions, DisconnectClearsEverything) {
    app.secret_store.items[{item_service(), service.origin()}] = test::dev_token;
    test::governor_state(*broker).lock()->emplace(GovernorConnection{"https://vellmar.test", "a", "t"});
    // Differs from the session cookie in name but shares its host, path and flags, so it shows
    // that removal goes by name.
    app.cookies->push_back({"other", "x", "localhost", "/", true, true});
    auto answer = run("disconnect");
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(answer->json, "null");
    EXPECT_FALSE(token());
    EXPECT_EQ(generation(), 1U);
    EXPECT_TRUE(app.secret_store.items.empty());
    EXPECT_FALSE(test::governor_state(*broker).lock()->has_value());
    ASSERT_EQ(app.cookies->size(), 1U);  // only the session cookie goes
    EXPECT_EQ(app.cookies->front().name, "other");

    // No window and no item: still signed out, still null.
    app.set_cookies(std::nullopt);
    answer = run("disconnect");
    ASSERT_TRUE(answer) << message_of(answer);
    EXPECT_EQ(generation(), 2U);

    // The secret store's refusal becomes the answer, yet the generation still moves from 2 to 3:
    // the broker's own sign-out does not depend on the store.
    app.secret_store.refuse = true;
    answer = run("disconnect");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, saved_session_not_removed);
    EXPECT_EQ(generation(), 3U);
}

// The returned line is a fixed prefix with the reason, or the success text, and a newline.
// Surrounding white space is trimmed before the token is checked, and a byte that is not valid
// UTF-8 gets a message of its own.
TEST_F(Sessions, Pairing) {
    struct Case {
        std::string input;
        std::string line;
        bool stored;
    };
    const std::string token(test::dev_token);
    const Case cases[] = {
        {"  " + token + "\n", std::string(pairing_verified) + "\n", true},
        {"", std::string(pairing_failed) + std::string(pairing_invalid) + "\n", false},
        {"a b", std::string(pairing_failed) + std::string(pairing_invalid) + "\n", false},
        {"tok\xff", std::string(pairing_failed) + std::string(pairing_unreadable) + "\n", false},
        {"unknown-token", std::string(pairing_failed) + std::string(session_expired) + "\n", false},
    };
    test::MemorySecretStore& secrets = app.secret_store;
    for (const Case& c : cases) {
        auto fresh = service.broker(std::nullopt);
        secrets.items.clear();
        std::istringstream input(c.input);
        EXPECT_EQ(pair_from_input(*fresh, app, "app.lumetra.test", input), c.line) << c.input;
        EXPECT_EQ(secrets.items.size(), c.stored ? 1U : 0U);
        EXPECT_EQ(test::session_state(*fresh).lock()->token.has_value(), c.stored);
        // Pairing stores the token without raising the generation, unlike an adoption through
        // workspace_session_ready, which takes it from 0 to 1.
        EXPECT_EQ(test::session_state(*fresh).lock()->generation, 0U);
        if (c.stored) {
            EXPECT_EQ(secrets.items.begin()->first,
                      std::make_pair(std::string("app.lumetra.test.session"), service.origin()));
            EXPECT_EQ(secrets.items.begin()->second, token);
            EXPECT_FALSE(test::session_state(*fresh).lock()->executions.empty());
        }
    }
    auto fresh = service.broker(std::nullopt);
    secrets.items.clear();
    // The token is good, but it cannot be saved. The broker must then not hold it either, so
    // memory and store stay in step.
    secrets.refuse = true;
    std::istringstream input(token);
    EXPECT_EQ(pair_from_input(*fresh, app, "app.lumetra.test", input),
              std::string(pairing_failed) + std::string(pairing_not_saved) + "\n");
    EXPECT_FALSE(test::session_state(*fresh).lock()->token);
}

// A saved value has to pass the token rule before it is used. The space in "bad token" makes it
// count as no saved session, not as an error.
TEST_F(Sessions, SavedSessionAtStart) {
    test::MemorySecretStore secrets;
    EXPECT_FALSE(read_saved_session(secrets, "b", "o"));
    secrets.items[{"b.session", "o"}] = "good-token";
    EXPECT_EQ(read_saved_session(secrets, "b", "o"), "good-token");
    secrets.items[{"b.session", "o"}] = "bad token";
    EXPECT_FALSE(read_saved_session(secrets, "b", "o"));
}

TEST_F(Sessions, OpenLumetrasUsesTheSession) {
    auto answer = run("open_lumetras");
    ASSERT_TRUE(answer) << message_of(answer);
    ASSERT_EQ(app.opened.size(), 1U);
    EXPECT_EQ(app.opened[0], std::make_pair(std::string(test::dev_token), service.origin() + "/lumetras"));
}

// A saved session whose read answered after start-up: taken up only while nothing else has changed the session,
// and only once the pages have its cookie.
TEST_F(Sessions, ALateSavedSessionIsAdoptedOnlyIntoTheSessionStartUpLeft) {
    enum class Before { nothing, paired, signed_out_of_a_session, cookie_refused };
    struct Case {
        Before before;
        bool adopted;
    };
    const Case cases[] = {
        {Before::nothing, true},
        {Before::paired, false},
        {Before::signed_out_of_a_session, false},
        {Before::cookie_refused, false},
    };
    for (const Case& c : cases) {
        auto fresh = service.broker(std::nullopt);
        if (c.before == Before::paired) {
            test::session_state(*fresh).lock()->token = "paired-token";
        } else if (c.before == Before::signed_out_of_a_session) {
            // Without a token this looks just like a fresh start; only the raised generation tells
            // that a session has ended since. Checking the token alone would bring back a session
            // the user had left.
            test::session_state(*fresh).lock()->generation = 1;
        }
        int cookies_set = 0;
        auto adopted = adopt_saved_session(*fresh, "saved-token", [&]() -> Result<void> {
            ++cookies_set;
            if (c.before == Before::cookie_refused) {
                return fail("no cookie");
            }
            return {};
        });
        const auto case_name = static_cast<int>(c.before);
        // Three outcomes: an error if the cookie was refused, false if the session had moved on,
        // true if the token was adopted.
        ASSERT_EQ(adopted.has_value(), c.before != Before::cookie_refused) << case_name;
        if (adopted) {
            EXPECT_EQ(*adopted, c.adopted) << case_name;
        }
        // The session is checked before the cookie is set, so the callback does not run for the
        // paired and signed-out cases. Otherwise the pages would get a cookie for a session the
        // broker does not hold.
        EXPECT_EQ(cookies_set, c.before == Before::nothing || c.before == Before::cookie_refused ? 1 : 0) << case_name;
        const auto held = test::session_state(*fresh).lock()->token;
        EXPECT_EQ(held == std::optional<std::string>("saved-token"), c.adopted) << case_name;
    }
}

// The missing secret service is worth a second line; the general removal failure adds nothing, so
// only the first message remains.
TEST(KeychainFailure, AddsTheMissingSecretServiceOnALineOfItsOwn) {
    const Message missing =
        keychain_failure(saved_session_not_removed, Message(std::string(no_secret_service), FailureKind::storage));
    EXPECT_EQ(missing.text, std::string(saved_session_not_removed) + "\n" + std::string(no_secret_service));
    EXPECT_EQ(missing.kind, FailureKind::storage);
    EXPECT_EQ(keychain_failure(saved_session_not_removed, Message("The secret could not be removed.")).text,
              std::string(saved_session_not_removed));
}

}  // namespace
}  // namespace lumetra
