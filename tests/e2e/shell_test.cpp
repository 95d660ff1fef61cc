// The real application under the test display, with the development service on its own origin and a
// private Secret Service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "common/build_settings.h"
#include "e2e/desktop_app.h"
#include "support/devservice.h"

namespace lumetra {
namespace {

using test::DesktopApp;

bool ends_with(const std::string& text, std::string_view tail) {
    return text.ends_with(tail);
}

// The library page has the bridge but no live feed of its own, so the only stream its page holds is the one a
// test opens; a stream mark tells that one from streams other pages opened before. The hosted Lumetras page
// keeps a feed of its own on the same path, so the workspace window is closed first: it opens none later.
void open_library(DesktopApp& app) {
    app.close_window("workspace");
    ASSERT_TRUE(app.wait_for_window("workspace", "the window to be gone", [](const Json& w) { return w.is_null(); }));
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    ASSERT_TRUE(app.page("main").check("go", "lumetra://localhost/docs.html"));
    ASSERT_TRUE(app.page("main").wait("loadedAt", "/docs.html"));
    ASSERT_TRUE(app.wait_until("main", "window.lumetraBridge !== undefined"));
}

class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        test::DevService::shared().reset();
        DesktopApp::forget_session();
    }
};

TEST_F(Shell, WorkbenchWithBusiness) {
    // Repeats count once; a word that is no switch is ignored (a switch of another spelling ends the start: see
    // Identity.HelpAndUnknownSwitchesEndBeforeAnythingStarts).
    DesktopApp app({"--workbench", "--business", "--workbench", "extra"});
    ASSERT_TRUE(
        app.wait_for_url("workspace", [](const std::string& url) { return url == "http://127.0.0.1:8780/business"; }));
    ASSERT_TRUE(
        app.wait_for_url("main", [](const std::string& url) { return ends_with(url, "/index.html?view=explore"); }));
    const Json workspace = app.window("workspace");
    const Json main = app.window("main");
    EXPECT_FALSE(workspace["visible"].get<bool>());
    EXPECT_EQ(workspace["title"], "Lumetra");
    EXPECT_TRUE(main["visible"].get<bool>());
    // The title is the page's once its script has named the view.
    EXPECT_TRUE(app.wait_for_window("main", "the opening view's title",
                                    [](const Json& w) { return w["title"] == "Explore — Lumetra Local Tools"; }));
    EXPECT_EQ(main["url"], "lumetra://localhost/index.html?view=explore");
    EXPECT_EQ(main["width"], 1190);
    EXPECT_EQ(main["height"], 800);
    EXPECT_EQ(workspace["width"], 1260);
    EXPECT_EQ(workspace["height"], 850);
}

TEST_F(Shell, WithoutSwitchesOnlyTheWorkspaceOpensOnTheLumetrasPage) {
    DesktopApp app;
    // Signed out, the hosted page sends the window on to its sign-in page.
    ASSERT_TRUE(app.wait_for_url("workspace", [](const std::string& url) {
        return url.find(":8443/") != std::string::npos && !url.ends_with("about:blank");
    }));
    EXPECT_TRUE(app.window("workspace")["visible"].get<bool>());
    EXPECT_TRUE(app.window("main").is_null());
    // The service logs a request once it has answered it.
    EXPECT_TRUE(test::DevService::shared().wait_for_requests("/lumetras"));
}

TEST_F(Shell, LocalToolsReusesTheLocalWindow) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    app.choose_menu_item("workspace-governor");
    ASSERT_TRUE(app.wait_for_url("main", [](const std::string& url) { return ends_with(url, "view=governor"); }));
    ASSERT_TRUE(app.run("main", "window.__marker = 1; return true;"));
    app.choose_menu_item("workspace-tools");
    ASSERT_TRUE(app.wait_for_url("main", [](const std::string& url) { return ends_with(url, "view=explore"); }));
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    EXPECT_EQ(app.windows().size(), 2U);
    EXPECT_TRUE(app.window("main")["visible"].get<bool>());

    // Closed while the workspace window is on screen, it is created anew.
    app.choose_menu_item("workspace-home");
    ASSERT_TRUE(app.wait_for_window("workspace", "shown", [](const Json& w) { return w.value("visible", false); }));
    app.close_window("main");
    ASSERT_TRUE(app.window("main").is_null());
    app.choose_menu_item("workspace-chat");
    ASSERT_TRUE(app.wait_for_url("main", [](const std::string& url) { return ends_with(url, "view=private-room"); }));
}

TEST_F(Shell, BridgeAnswersCommands) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    auto null_answer = app.run("main", "return await window.lumetraBridge.call('stop_crew_events', {});");
    ASSERT_TRUE(null_answer) << null_answer.error();
    EXPECT_EQ(*null_answer, Json({{"ok", nullptr}}));

    const auto rejection = [&](std::string_view command, std::string_view args) {
        const std::string body = "const answer = await window.lumetraBridge.call('" + std::string(command) + "', " +
                                 std::string(args) + "); return 'error' in answer ? answer.error : 'resolved';";
        auto value = app.run("main", body);
        return value ? *value : Json(value.error().text);
    };
    EXPECT_EQ(rejection("no_such_command", "{}"), "Unknown command \"no_such_command\".");
    EXPECT_EQ(rejection("Snapshot", "{}"), "Unknown command \"Snapshot\".");
    EXPECT_EQ(rejection("execution_reply", "{}"), "Command \"execution_reply\" is missing the argument \"id\".");
    EXPECT_EQ(rejection("snapshot", "{}"), "Connect your Lumetra workspace.");
    EXPECT_EQ(rejection("execution_reply", "{id: 7}"),
              "Command \"execution_reply\" received an invalid argument \"id\".");
}

TEST_F(Shell, ChannelNotificationsReachThePage) {
    DesktopApp::save_session(test::dev_token);
    DesktopApp app({"--workbench"});
    ASSERT_NO_FATAL_FAILURE(open_library(app));
    auto& service = test::DevService::shared();
    const auto mark = service.stream_mark();
    ASSERT_TRUE(app.page("main").run(R"(
        window.__seen = 0;
        const channel = new window.lumetraBridge.Channel();
        channel.onmessage = (message) => { if (message === null) window.__seen += 1; };
        window.__feed = lumetraTest.invoke('updates', { change: channel })
            .then((answer) => { window.__ended = answer; });
        return true;)"));
    ASSERT_TRUE(service.wait_for_streams(test::feed_path, 1, mark));
    ASSERT_EQ(service.events({{"lines", {"data: 1", ": comment", "data: 2", "data: 3"}}, {"after", mark}}), 1);
    ASSERT_TRUE(app.wait_until("main", "window.__seen === 3"));
    ASSERT_EQ(service.events({{"close", true}, {"after", mark}}), 1);
    ASSERT_TRUE(app.wait_until("main", "window.__ended === 'null'"));
    EXPECT_TRUE(app.wait_for_calls_settled("main"));
    DesktopApp::forget_session();
}

TEST_F(Shell, ACrashedPageEndsItsStreamSettlesItsCallsAndLoadsAgain) {
    DesktopApp::save_session(test::dev_token);
    DesktopApp app({"--workbench"});
    ASSERT_NO_FATAL_FAILURE(open_library(app));
    auto& service = test::DevService::shared();
    service.fault({{"path", "/native/api/business-reference"}, {"holdHead", "crash"}});
    const auto mark = service.stream_mark();
    ASSERT_TRUE(app.run("main", R"(
        const channel = new window.lumetraBridge.Channel();
        window.lumetraBridge.call('updates', { change: channel }).then(() => {}, () => {});
        window.lumetraBridge.call('business_reference', {}).then(() => {}, () => {});
        return true;)"));
    ASSERT_TRUE(service.wait_for_streams(test::feed_path, 1, mark));
    ASSERT_TRUE(service.wait_for_requests("/native/api/business-reference"));

    app.end_page_process("main");
    // The stream's worker notices that its page is gone without waiting for a line.
    EXPECT_TRUE(service.wait_for_streams_closed(test::feed_path, mark));
    service.open_gate("crash");
    EXPECT_TRUE(app.wait_for_calls_settled("main"));

    // The window loads again and its bridge answers.
    app.choose_menu_item("workspace-tools");
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    EXPECT_EQ(app.page("main").call("invoke", "stop_crew_events"), "null");
    DesktopApp::forget_session();
}

TEST_F(Shell, NoBridgeInTheWorkspaceWindow) {
    DesktopApp app({"--business"});
    // Asked of the business page's own document: the blank page before it is complete as well, and a script
    // sent into it is lost when the business page commits.
    ASSERT_TRUE(app.page("workspace").wait("loadedAt", "http://127.0.0.1:8780/business"));
    auto probe = app.run("workspace",
                         "return [typeof window.lumetraBridge, typeof (window.webkit && window.webkit.messageHandlers "
                         "&& window.webkit.messageHandlers.lumetra)];");
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ(*probe, Json::array({"undefined", "undefined"}));
}

TEST_F(Shell, PackagedFilesAreServedUnderThePolicy) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    auto probe = app.run("main", R"(
        const sheet = document.styleSheets[0];
        const page = await fetch(location.origin + '/index.html');
        const style = await fetch(sheet.href);
        const missing = await fetch(location.origin + '/assets/none.js').then((r) => r.status, () => 'refused');
        return [getComputedStyle(document.body).display, page.headers.get('content-security-policy'),
                style.headers.get('content-type'), missing, Object.keys(window.lumetraBridge)];)");
    ASSERT_TRUE(probe) << probe.error();
    EXPECT_EQ((*probe)[0], "grid");
    EXPECT_EQ((*probe)[1],
              "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
              "object-src 'none'; base-uri 'none'; frame-src 'none'; frame-ancestors 'none'");
    EXPECT_EQ((*probe)[2], "text/css; charset=utf-8");
    EXPECT_EQ((*probe)[3], 404);
    // The envelope form alone: no call answers with a bare sentence.
    EXPECT_EQ((*probe)[4], Json::array({"call", "Channel"}));
}

TEST_F(Shell, LocalWindowStaysOnPackagedPages) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    const auto refused = [](std::size_t count) {
        return [count](const Json& w) { return w.value("refusedNavigations", std::size_t{0}) >= count; };
    };
    const std::size_t before = app.window("main").value("refusedNavigations", std::size_t{0});
    app.page("main").start("go", "https://localhost:8443/guest");
    ASSERT_TRUE(app.wait_for_window("main", "the navigation to be refused", refused(before + 1)));
    auto opened = app.run("main", "return window.open('lumetra://localhost/index.html?view=governor') === null;");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, true);  // window.open answers at once, so the refusal has been decided by now
    EXPECT_EQ(app.window("main")["url"], "lumetra://localhost/index.html?view=explore");
    EXPECT_EQ(app.windows().size(), 2U);
}

TEST_F(Shell, LumetrasMenuKeepsGuestsOnTheGuestPage) {
    DesktopApp app;
    // Signed out, the first page settles on the sign-in page. Its document must have loaded: a navigation
    // asked for while the redirect to it is still loading is dropped when the sign-in page commits.
    ASSERT_TRUE(app.page("workspace").wait("loadedAt", "/login"));
    struct Case {
        std::string start;
        std::string_view expected_tail;
    };
    const Case cases[] = {
        {"https://localhost:8443/guest/draft", "/guest"},
        {"https://localhost:8443/guest/drafts", "/login"},  // /lumetras sends a signed-out user on to sign in
    };
    // A page counts as shown once its own document has loaded, not when its load was only asked for.
    const auto shown = [&](std::string_view tail) { return app.page("workspace").wait("loadedAtEnd", tail); };
    for (const Case& c : cases) {
        app.page("workspace").start("go", c.start);
        ASSERT_TRUE(shown(c.start)) << app.window("workspace")["url"];
        app.choose_menu_item("workspace-home");
        EXPECT_TRUE(shown(c.expected_tail)) << c.start << " -> " << app.window("workspace")["url"];
    }
}

}  // namespace
}  // namespace lumetra

namespace lumetra {
namespace {

// The web processes of the running application (only one application runs at a time in this tier).
std::vector<std::filesystem::path> web_processes() {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name;
        std::getline(std::ifstream(entry.path() / "comm"), name);
        if (name == "WebKitWebProces") {  // the kernel keeps 15 characters of a process name
            found.push_back(entry.path());
        }
    }
    return found;
}

TEST_F(Shell, WebProcessesRunWithoutTheUsersFiles) {
    if (!build::web_sandbox) {
        GTEST_SKIP() << "built without the web process sandbox";
    }
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    const auto note = app.home() / "Downloads" / "private-note.txt";
    std::ofstream(note) << "the user's own file";
    const auto processes = web_processes();
    ASSERT_FALSE(processes.empty());
    for (const auto& process : processes) {
        // Seen from inside its sandbox, the user's files are not there; the system's are.
        std::error_code error;
        const auto inside = process / "root" / note.relative_path();
        EXPECT_FALSE(std::filesystem::exists(inside, error)) << inside;
        EXPECT_TRUE(std::filesystem::exists(process / "root" / "usr", error)) << process;
    }
}

}  // namespace
}  // namespace lumetra
