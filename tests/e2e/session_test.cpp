// Sessions in the real application: pairing, the Secret Service, the hosted pages' cookie, disconnect, and the
// workspace window's page scripts and handlers.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "common/build_settings.h"
#include "e2e/local_page.h"

namespace lumetra {
namespace {

using test::DesktopApp;
using test::invoke;

constexpr std::string_view token = "dev-session-token";
constexpr std::string_view signed_in_catalogue =
    "location.pathname === '/lumetras' && document.querySelectorAll('article.job').length > 0";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Sessions : public test::ServiceTest {};

TEST_F(Sessions, PairingSignsInAndTheCatalogueComesThroughNative) {
    const auto home = DesktopApp::new_home();
    {
        const auto mark = service.stream_mark();
        DesktopApp app({"--pair-stdin", "--verify-lumetras", "--pair-stdin"}, std::string(token) + "\n", home);
        app.keep_home();
        ASSERT_TRUE(app.wait_until("workspace", signed_in_catalogue)) << app.window("workspace");
        ASSERT_TRUE(service.wait_for_streams("/native/api/app-events", 1, mark));
        EXPECT_EQ(app.output(), "Lumetra pairing verified and saved to Keychain.\n");
        EXPECT_EQ(DesktopApp::saved_session(), token);
        EXPECT_EQ(service.count_requests("/api/view/lumetras"), 0U);  // the page's own address is rerouted
        EXPECT_EQ(service.count_requests("/api/app-events"), 0U);
        EXPECT_GE(service.count_requests("/native/api/view/lumetras"), 2U);  // pairing's check and the page

        ASSERT_TRUE(DesktopApp::wait_for_file(home / "data" / build::bundle_id / "workspace-route.json"));
        const auto route = parse_json(read_file(home / "data" / build::bundle_id / "workspace-route.json"));
        ASSERT_TRUE(route);
        EXPECT_TRUE(to_text(*route).starts_with(R"({"origin":"https://localhost:8443","path":"/lumetras","pid":)"));
        EXPECT_EQ(app.output().find(token), std::string::npos);

        // The verification records the rendered cards once the list has loaded.
        const auto render_path = home / "data" / build::bundle_id / "workspace-render.json";
        ASSERT_TRUE(DesktopApp::wait_for_file(render_path));
        const std::string render = read_file(render_path);
        const auto cards = app.run("workspace", "return document.querySelectorAll('article.job').length;");
        ASSERT_TRUE(cards);
        EXPECT_EQ(render, R"({"pid":)" + std::to_string(route->value("pid", 0)) + R"(,"range":")" +
                              std::to_string(cards->get<int>()) + " of " + std::to_string(cards->get<int>()) +
                              R"( lumetras","renderedCards":)" + std::to_string(cards->get<int>()) + "}");
        EXPECT_EQ(render.find(token), std::string::npos);
        EXPECT_EQ(read_file(home / "data" / build::bundle_id / "workspace-route.json").find(token), std::string::npos);
    }
    // A restart without pairing is signed in from the Secret Service.
    service.clear_requests();
    DesktopApp again({}, "", DesktopApp::new_home());
    ASSERT_TRUE(again.wait_until("workspace", signed_in_catalogue));
    EXPECT_EQ(again.output(), "");
    std::filesystem::remove_all(home);
}

TEST_F(Sessions, FailedPairingStillStarts) {
    DesktopApp app({"--pair-stdin", "--verify-lumetras", "--business"}, "not a token\n");
    ASSERT_TRUE(app.wait_until("workspace",
                               "location.href === 'http://127.0.0.1:8780/business' && "
                               "document.readyState === 'complete'"));
    EXPECT_EQ(app.output(), "Lumetra pairing failed: Invalid pairing session.\n");
    EXPECT_EQ(DesktopApp::saved_session(), "");
    EXPECT_FALSE(std::filesystem::exists(app.home() / "data" / build::bundle_id / "workspace-render.json"));
}

TEST_F(Sessions, HostedSignOutAndDisconnect) {
    DesktopApp::save_session(token);
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("workspace", signed_in_catalogue));
    ASSERT_TRUE(app.wait_until("main", "location.protocol === 'lumetra:' && document.readyState === 'complete'"));
    EXPECT_EQ(invoke(app, "workspace_session_ready"), "true");

    // Signing out on the hosted pages signs the application out at the next page load.
    (void)app.run("workspace", "window.location.href = '/logout'; return true;");
    ASSERT_TRUE(app.wait_until("workspace", "location.pathname === '/login' && document.readyState === 'complete'"));
    EXPECT_TRUE(app.wait_until("main",
                               "(async () => JSON.stringify(await window.lumetraBridge.invoke("
                               "'workspace_session_ready', {})) === 'false')()"));

    // Signed in again on the hosted page, then disconnected from the local window.
    ASSERT_TRUE(
        app.run("workspace", "window.location.href = '/__dev/login?token=" + std::string(token) + "'; return true;"));
    ASSERT_TRUE(app.wait_until("workspace", signed_in_catalogue));
    EXPECT_EQ(invoke(app, "workspace_session_ready"), "true");
    EXPECT_EQ(invoke(app, "disconnect"), "null");
    EXPECT_EQ(DesktopApp::saved_session(), "");
    EXPECT_EQ(invoke(app, "snapshot"), "error: Connect your Lumetra workspace.");
    (void)app.run("workspace", "window.location.href = '/lumetras'; return true;");
    EXPECT_TRUE(app.wait_until("workspace", "location.pathname === '/login'"));  // the cookie is gone too
}

TEST_F(Sessions, AWorkbenchLaunchLoadsTheHiddenWorkspaceSignedInOnceTheLocalPageHasLoaded) {
    DesktopApp::save_session(token);
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("workspace", signed_in_catalogue)) << app.windows();
    EXPECT_EQ(app.window("workspace")["visible"], false);
    EXPECT_EQ(invoke(app, "workspace_session_ready"), "true");
    // Both pages' clocks count from the same epoch: the workspace page began after the local page had arrived.
    const auto local_arrived =
        app.run("main", "return performance.timeOrigin + performance.getEntriesByType('navigation')[0].responseEnd;");
    const auto workspace_began = app.run("workspace", "return performance.timeOrigin;");
    ASSERT_TRUE(local_arrived && workspace_began);
    EXPECT_LE(local_arrived->get<double>(), workspace_began->get<double>());
}

TEST_F(Sessions, DisconnectWithTheWorkspaceClosed) {
    DesktopApp::save_session(token);
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", "location.protocol === 'lumetra:' && document.readyState === 'complete'"));
    app.close_window("workspace");
    EXPECT_EQ(invoke(app, "workspace_session_ready"), "error: Open Lumetras from the Lumetra menu first.");
    EXPECT_EQ(invoke(app, "disconnect"), "null");
    EXPECT_EQ(DesktopApp::saved_session(), "");
    EXPECT_EQ(invoke(app, "open_lumetras"), "error: Connect your Lumetra workspace.");

    // The menu brings the workspace window back. The windows share one cookie store, and the sign-out cleared
    // the hosted session from it too, so the page comes back signed out and stays so.
    app.choose_menu_item("workspace-home");
    ASSERT_TRUE(app.wait_until("workspace", "location.pathname === '/login' && document.readyState === 'complete'"))
        << app.windows();
    EXPECT_EQ(invoke(app, "workspace_session_ready"), "false");
    EXPECT_EQ(DesktopApp::saved_session(), "");
}

TEST_F(Sessions, WorkspaceLinksAndNewWindows) {
    DesktopApp::save_session(token);
    DesktopApp app;
    ASSERT_TRUE(app.wait_until("workspace", signed_in_catalogue));
    auto links = app.run("workspace", R"(
        return [...document.querySelectorAll('#lumetra-workspace-links a')].map((a) => a.getAttribute('href'))
            .concat([document.getElementById('lumetra-native-chat')?.getAttribute('href')]);)");
    ASSERT_TRUE(links) << links.error();
    EXPECT_EQ(*links, Json::array({"/_lumetra_app/explore", "/_lumetra_app/chat", "/_lumetra_app/governor",
                                   "/_lumetra_app/chat"}));

    (void)app.run("workspace", "document.getElementById('lumetra-native-governor').click(); return true;");
    ASSERT_TRUE(app.wait_for_url("main", [](const std::string& url) { return url.ends_with("view=governor"); }));
    EXPECT_TRUE(app.window("workspace")["url"].get<std::string>().ends_with("/lumetras"));

    // A new-window link to another site opens nothing; to the service, it opens in the workspace window.
    const auto open_blank = [&](const std::string& href) {
        return app.run("workspace", "const a = document.createElement('a'); a.href = '" + href +
                                        "'; a.target = '_blank'; document.body.append(a); a.click(); return true;");
    };
    (void)(open_blank("https://example.invalid/"));
    (void)(open_blank("https://localhost:8443/guest?from=blank"));
    ASSERT_TRUE(app.wait_until("workspace", "location.search === '?from=blank' && document.readyState === 'complete'"));
    EXPECT_EQ(app.windows().size(), 2U);

    // An application-link path with a query is an ordinary page.
    (void)app.run("workspace", "window.location.href = '/_lumetra_app/chat?x=1'; return true;");
    ASSERT_TRUE(
        app.wait_until("workspace", "location.pathname === '/_lumetra_app/chat' && location.search === '?x=1'"));
}

TEST_F(Sessions, SignInPageAdjustments) {
    DesktopApp app;
    ASSERT_TRUE(app.wait_until("workspace", "location.pathname === '/login' && document.readyState === 'complete'"));
    auto page = app.run("workspace", R"(
        const status = document.getElementById('lumetra-desktop-auth-status');
        return [document.querySelectorAll('.desktop-download').length, document.getElementById('google-signin-note').textContent,
                status?.getAttribute('role'), status?.previousElementSibling?.textContent];)");
    ASSERT_TRUE(page) << page.error();
    EXPECT_EQ((*page)[0], 0);  // the "Lumetra for Mac" download banner is gone
    EXPECT_EQ((*page)[1], "Opens your browser and returns you to Lumetra.");
    EXPECT_EQ((*page)[2], "status");
    EXPECT_EQ((*page)[3], "Operator sign-in");
}

}  // namespace
}  // namespace lumetra
