// The browser sign-in in the real application: the hosted login page, a click on the Google sign-in, the test
// browser (tests/e2e/test-browser) following the authorization address to the loopback listener, the ticket
// handed to the login page, and the session adopted from the cookie it obtains.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include "common/build_settings.h"
#include "e2e/desktop_app.h"
#include "hosted/desktop_login.h"
#include "support/devservice.h"

namespace lumetra {
namespace {

using test::DesktopApp;
namespace login = desktop_login;

// Where the application's sign-in shows what it is doing on the login page.
constexpr std::string_view status_line = "#lumetra-desktop-auth-status";

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// The login page, with the application's status line added to it.
::testing::AssertionResult on_login_page(DesktopApp& app) {
    if (auto at = app.page("workspace").wait_for("/login", "location", "pathname"); !at) {
        return at;
    }
    return app.page("workspace").wait("exists", status_line);
}

std::string status_text(DesktopApp& app) {
    const Json text = app.page("workspace").call("text", status_line);
    return text.is_string() ? text.get<std::string>() : "(none)";
}

::testing::AssertionResult wait_for_status(DesktopApp& app, std::string_view expected) {
    return app.page("workspace").wait_for(expected, "text", status_line);
}

// The test browser writes a line as it starts, a moment after the application has launched it.
::testing::AssertionResult wait_for_launches(DesktopApp& app, std::size_t count) {
    return DesktopApp::wait_for(std::to_string(count) + " launch(es) of the test browser",
                                [&] { return lines_of(app.home() / "test-browser-launches").size() >= count; });
}

void click_google_sign_in(DesktopApp& app) {
    ASSERT_TRUE(app.page("workspace").check("click", "a[href=\"/auth/google\"]"));
}

// Lets the test browser go ahead.
void release_browser(DesktopApp& app) {
    std::ofstream(app.home() / "test-browser.go") << "go\n";
}

// The pages the test browser was shown, by step, once it has finished.
std::map<std::string, Json> browser_pages(DesktopApp& app) {
    std::map<std::string, Json> pages;
    for (int i = 0; i < 300; ++i) {
        pages.clear();
        for (const std::string& line : lines_of(app.home() / "test-browser.log")) {
            if (auto entry = parse_json(line)) {
                pages[entry->value("step", "")] = *entry;
            }
        }
        if (pages.contains("redirect") || pages.contains("error") || pages.contains("gave-up")) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return pages;
}

std::string page_body(std::string_view message) {
    return "<!doctype html><title>Lumetra sign-in</title><p>" + std::string(message) + "</p>";
}

bool has_path(const std::string& address, std::string_view path) {
    const std::string origin = build::service_origin;
    return address.starts_with(origin) && address.substr(origin.size()) == path;
}

// Query names of a logged request path, in order.
std::vector<std::string> query_names(const std::string& path) {
    std::vector<std::string> names;
    std::string_view rest = std::string_view(path).substr(path.find('?') + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const auto pair = rest.substr(0, amp);
        names.emplace_back(pair.substr(0, pair.find('=')));
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return names;
}

// Every value of the sign-in that must never reach a log: state, challenge, code, verifier, ticket, session.
std::vector<std::string> secrets_in(const Json& log) {
    std::vector<std::string> found;
    auto values_of = [&found](std::string_view text, std::initializer_list<std::string_view> names) {
        for (std::string_view name : names) {
            const std::string key = std::string(name) + "=";
            for (auto at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
                if (at == 0 || text[at - 1] == '&' || text[at - 1] == '?' || text[at - 1] == ' ') {
                    found.emplace_back(text.substr(at + key.size(), 43));
                }
            }
        }
    };
    for (const Json& entry : log) {
        const std::string path = entry.value("path", "");
        const std::string body = entry.value("body", "");
        if (path.starts_with("/oauth/codex/authorize")) {
            values_of(path, {"state", "code_challenge"});
        } else if (path == "/oauth/codex/token") {
            values_of(body, {"code", "code_verifier"});
        } else if (path == "/auth/google/mac-session") {
            if (auto ticket = parse_json(body)) {
                found.push_back(ticket->value("ticket", ""));
            }
        }
        if (entry.contains("headers") && entry["headers"].contains("cookie")) {
            values_of(entry["headers"]["cookie"].get<std::string>(), {"lumetra_session"});
        }
    }
    return found;
}

class SignIn : public ::testing::Test {
protected:
    test::DevService& service = test::DevService::shared();
    void SetUp() override {
        service.reset();
        DesktopApp::forget_session();
        // The test browser trusts the development service's authority, as a developer's browser would.
        ::setenv("LUMETRA_TEST_BROWSER_CA", (std::string(LUMETRA_DEV_CERTS) + "/ca.pem").c_str(), 1);
    }
};

TEST_F(SignIn, TheBrowserSignsTheWorkspaceIn) {
    DesktopApp app;
    ASSERT_TRUE(on_login_page(app)) << app.window("workspace");

    // The first click starts the sign-in; a second one while it runs only points at the browser.
    click_google_sign_in(app);
    ASSERT_TRUE(wait_for_status(app, login::continue_in_browser)) << status_text(app);
    click_google_sign_in(app);
    ASSERT_TRUE(wait_for_status(app, login::already_running)) << status_text(app);
    EXPECT_TRUE(has_path(app.window("workspace").value("url", ""), "/login"));

    release_browser(app);
    ASSERT_TRUE(app.wait_for_url("workspace", [](const std::string& url) { return has_path(url, "/guest"); }))
        << app.window("workspace");

    auto pages = browser_pages(app);
    EXPECT_EQ(pages["authorize"].value("status", 0), 302);
    EXPECT_EQ(pages["authorize"].value("body", ""), "/lumetra-auth");
    // A request for anything else gets the mismatch page and the listener goes on waiting.
    EXPECT_EQ(pages["favicon"].value("status", 0), 400);
    EXPECT_EQ(pages["favicon"].value("body", ""), page_body(login::browser_mismatch));
    EXPECT_EQ(pages["redirect"].value("status", 0), 200);
    EXPECT_EQ(pages["redirect"].value("body", ""), page_body(login::browser_success));
    // One launch, without the application's own rendering switch (the test browser names it when it arrives).
    EXPECT_EQ(lines_of(app.home() / "test-browser-launches"), std::vector<std::string>{"launched with 1 argument(s)"});

    // The application is signed in with the session the hosted page obtained.
    app.choose_menu_item("workspace-tools");
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    EXPECT_EQ(app.page("main").call("invoke", "workspace_session_ready"), "true");

    const Json log = service.requests();
    std::vector<std::string> authorize_names;
    int exchanges = 0;
    for (const Json& entry : log) {
        const std::string path = entry.value("path", "");
        if (path.starts_with("/oauth/codex/authorize?")) {
            authorize_names = query_names(path);
        }
        exchanges += path == "/auth/google/mac-session" ? 1 : 0;
    }
    EXPECT_EQ(authorize_names,
              (std::vector<std::string>{"client_id", "response_type", "scope", "resource", "code_challenge_method",
                                        "code_challenge", "redirect_uri", "state"}));
    EXPECT_EQ(exchanges, 1);

    const auto secrets = secrets_in(log);
    EXPECT_GE(secrets.size(), 6U);  // state, challenge, code, verifier, ticket, the new session
    const std::string output = app.output();
    for (const std::string& secret : secrets) {
        ASSERT_EQ(secret.size(), 43U) << secret;
        EXPECT_EQ(output.find(secret), std::string::npos) << "a sign-in secret reached the application's output";
    }
}

// The sign-in link loaded in a frame of the login page starts nothing; the page's own link still does, and
// neither request reaches the service. A blocked frame reports nothing to wait for, so the page's own click,
// decided after the frame's navigation, shows it: it starts the sign-in instead of pointing at one running.
TEST_F(SignIn, OnlyTheWindowsOwnPageStartsASignIn) {
    DesktopApp app;
    ASSERT_TRUE(on_login_page(app)) << app.window("workspace");
    ASSERT_TRUE(app.wait_for_window("workspace", "the sign-in address kept out of frames",
                                    [](const Json& w) { return w.value("handOverGuarded", false); }));

    ASSERT_TRUE(app.run("workspace", R"(
        const frame = document.createElement('iframe');
        frame.src = '/auth/google';
        document.body.append(frame);
        return true;)"));
    click_google_sign_in(app);
    ASSERT_TRUE(wait_for_status(app, login::continue_in_browser)) << status_text(app);
    EXPECT_TRUE(has_path(app.window("workspace").value("url", ""), "/login"));
    ASSERT_TRUE(wait_for_launches(app, 1));
    EXPECT_EQ(lines_of(app.home() / "test-browser-launches"), std::vector<std::string>{"launched with 1 argument(s)"});
    EXPECT_EQ(service.count_requests("/auth/google"), 0U);
}

// A launcher that stays until its browsing is done (as a launcher does that started the browser itself): the
// listener answers it meanwhile, and its exit is collected once it leaves. The login page's own scripts have
// replaced fetch and JSON by spies, which the hand-over of the ticket never meets.
TEST_F(SignIn, ALauncherThatStaysHoldsNothingUp) {
    DesktopApp app;
    ASSERT_TRUE(on_login_page(app)) << app.window("workspace");
    std::ofstream(app.home() / "test-browser.mode") << "stay\n";
    release_browser(app);
    auto spied = app.run("workspace", R"(
        const note = (what) => sessionStorage.setItem('seen', (sessionStorage.getItem('seen') || '') + what + '\n');
        const fetch = window.fetch;
        window.fetch = function (...args) {
            note('fetch ' + String(args[0]) + ' ' + String(args[1] && args[1].body));
            return fetch.apply(this, args);
        };
        const stringify = JSON.stringify;
        JSON.stringify = function (...args) {
            note('json ' + stringify.apply(this, args));
            return stringify.apply(this, args);
        };
        return true;)");
    ASSERT_TRUE(spied) << spied.error();

    click_google_sign_in(app);
    ASSERT_TRUE(app.wait_for_url("workspace", [](const std::string& url) { return has_path(url, "/guest"); }))
        << app.window("workspace") << status_text(app);
    const auto pages = browser_pages(app);
    ASSERT_TRUE(pages.contains("redirect"));
    EXPECT_EQ(pages.at("redirect").value("body", ""), page_body(login::browser_success));
    EXPECT_EQ(service.count_requests("/auth/google/mac-session"), 1U);

    auto seen = app.run("workspace", "return sessionStorage.getItem('seen') || '';");
    ASSERT_TRUE(seen) << seen.error();
    const std::string spy_notes = seen->is_string() ? seen->get<std::string>() : "";
    EXPECT_EQ(spy_notes.find("mac-session"), std::string::npos) << spy_notes;
    EXPECT_EQ(spy_notes.find("ticket"), std::string::npos) << spy_notes;

    // Once the launcher has left, nothing of it remains: a launcher nobody collected would stay a zombie.
    const auto pid_lines = lines_of(app.home() / "test-browser.pid");
    ASSERT_EQ(pid_lines.size(), 1U);
    const std::filesystem::path process = "/proc/" + pid_lines[0];
    bool collected = false;
    for (int i = 0; i < 200 && !collected; ++i) {
        collected = !std::filesystem::exists(process);
        if (!collected) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_TRUE(collected) << "the launcher " << pid_lines[0] << " was never collected";
}

// A launcher that fails at once ends the attempt: the page says so, the listener is closed, and the next click
// starts a new attempt.
TEST_F(SignIn, ALauncherThatFailsEndsTheAttempt) {
    DesktopApp app;
    ASSERT_TRUE(on_login_page(app)) << app.window("workspace");
    std::ofstream(app.home() / "test-browser.mode") << "fail\n";
    click_google_sign_in(app);
    ASSERT_TRUE(wait_for_status(app, login::browser_failed)) << status_text(app);

    const auto port_lines = lines_of(app.home() / "test-browser.port");
    ASSERT_EQ(port_lines.size(), 1U);
    const int port = std::stoi(port_lines[0]);
    ASSERT_GT(port, 0);
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_NE(::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << "the listener was left open";
    ::close(probe);
    EXPECT_FALSE(std::filesystem::exists(app.home() / "test-browser.log"));
    EXPECT_EQ(service.count_requests("/oauth/codex/token"), 0U);

    std::filesystem::remove(app.home() / "test-browser.mode");
    release_browser(app);
    click_google_sign_in(app);
    ASSERT_TRUE(app.wait_for_url("workspace", [](const std::string& url) { return has_path(url, "/guest"); }))
        << app.window("workspace") << status_text(app);
    EXPECT_EQ(lines_of(app.home() / "test-browser-launches").size(), 2U);
}

TEST_F(SignIn, AWindowThatLeftTheLoginPageGetsNoTicket) {
    DesktopApp app;
    ASSERT_TRUE(on_login_page(app)) << app.window("workspace");
    click_google_sign_in(app);
    ASSERT_TRUE(wait_for_status(app, login::continue_in_browser)) << status_text(app);

    // The script's answer may be lost with the page it ran in.
    app.page("workspace").start("go", "/guest");
    ASSERT_TRUE(app.wait_for_url("workspace", [](const std::string& url) { return has_path(url, "/guest"); }));
    release_browser(app);
    auto pages = browser_pages(app);
    EXPECT_EQ(pages["redirect"].value("status", 0), 200);
    EXPECT_EQ(pages["redirect"].value("body", ""), page_body(login::browser_failure));
    EXPECT_EQ(service.count_requests("/oauth/codex/token"), 1U);
    EXPECT_EQ(service.count_requests("/auth/google/mac-session"), 0U);

    // The attempt is over: back on the login page, the next click starts a new one, which succeeds.
    app.page("workspace").start("go", "/login");
    ASSERT_TRUE(on_login_page(app));
    std::filesystem::remove(app.home() / "test-browser.log");
    click_google_sign_in(app);
    ASSERT_TRUE(app.wait_for_url("workspace", [](const std::string& url) { return has_path(url, "/guest"); }));
    EXPECT_EQ(browser_pages(app)["redirect"].value("body", ""), page_body(login::browser_success));
    EXPECT_EQ(lines_of(app.home() / "test-browser-launches").size(), 2U);
    EXPECT_EQ(service.count_requests("/auth/google/mac-session"), 1U);
}

TEST_F(SignIn, FailuresAreShownOnTheLoginPage) {
    struct Case {
        Json fault;
        std::string_view status;    // in the login page
        std::string_view exchange;  // what the page's own exchange meets
    };
    const Case cases[] = {
        {{{"path", "/oauth/codex/token"}, {"status", 500}, {"body", "{}"}}, login::not_confirmed, ""},
        {{{"path", "/oauth/codex/token"}, {"body", R"({"ticket":"short"})"}}, login::no_ticket, ""},
        // The service refuses the ticket: the page says so itself and stays on the login page.
        {{{"path", "/auth/google/mac-session"}, {"status", 401}, {"body", "{}"}},
         login::ticket_refused_on_page,
         "refused"},
    };
    for (const Case& c : cases) {
        service.reset();
        service.fault(c.fault);
        DesktopApp app;
        ASSERT_TRUE(on_login_page(app)) << app.window("workspace");
        release_browser(app);
        click_google_sign_in(app);
        EXPECT_TRUE(wait_for_status(app, c.status)) << status_text(app);
        const auto pages = browser_pages(app);
        const auto redirect = pages.find("redirect");
        ASSERT_NE(redirect, pages.end());
        EXPECT_EQ(redirect->second.value("body", ""),
                  page_body(c.exchange.empty() ? login::browser_failure : login::browser_success));
        EXPECT_TRUE(has_path(app.window("workspace").value("url", ""), "/login"));
    }
}

}  // namespace
}  // namespace lumetra
