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
using test::dev_token;
using test::feed_path;
using test::invoke;
using test::view_path;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

class Sessions : public test::ServiceTest {};

TEST_F(Sessions, PairingSignsInAndTheCatalogueComesThroughNative) {
    const auto home = DesktopApp::new_home();
    {
        const auto mark = service.stream_mark();
        DesktopApp app({"--pair-stdin", "--verify-lumetras", "--pair-stdin"}, std::string(dev_token) + "\n", home);
        app.keep_home();
        ASSERT_TRUE(app.page("workspace").wait("catalogueShown")) << app.window("workspace");
        ASSERT_TRUE(service.wait_for_streams(feed_path, 1, mark));
        EXPECT_EQ(app.output(), "Lumetra pairing verified and saved to Keychain.\n");
        EXPECT_EQ(DesktopApp::saved_session(), dev_token);
        EXPECT_EQ(service.count_requests("/api/view/lumetras"), 0U);  // the page's own address is rerouted
        EXPECT_EQ(service.count_requests("/api/app-events"), 0U);
        EXPECT_GE(service.count_requests(view_path), 2U);  // pairing's check and the page

        ASSERT_TRUE(DesktopApp::wait_for_file(home / "data" / build::bundle_id / "workspace-route.json"));
        const auto route = parse_json(read_file(home / "data" / build::bundle_id / "workspace-route.json"));
        ASSERT_TRUE(route);
        EXPECT_TRUE(to_text(*route).starts_with(R"({"origin":"https://localhost:8443","path":"/lumetras","pid":)"));
        EXPECT_EQ(app.output().find(dev_token), std::string::npos);

        // The verification records the rendered cards once the list has loaded.
        const auto render_path = home / "data" / build::bundle_id / "workspace-render.json";
        ASSERT_TRUE(DesktopApp::wait_for_file(render_path));
        const std::string render = read_file(render_path);
        const std::string cards = to_text(app.page("workspace").call("count", "article.job"));
        EXPECT_EQ(render, R"({"pid":)" + std::to_string(route->value("pid", 0)) + R"(,"range":")" + cards + " of " +
                              cards + R"( lumetras","renderedCards":)" + cards + "}");
        EXPECT_EQ(render.find(dev_token), std::string::npos);
        EXPECT_EQ(read_file(home / "data" / build::bundle_id / "workspace-route.json").find(dev_token),
                  std::string::npos);
    }
    // A restart without pairing is signed in from the Secret Service.
    service.clear_requests();
    DesktopApp again({}, "", DesktopApp::new_home());
    ASSERT_TRUE(again.page("workspace").wait("catalogueShown"));
    EXPECT_EQ(again.output(), "");
    std::filesystem::remove_all(home);
}

TEST_F(Sessions, FailedPairingStillStarts) {
    DesktopApp app({"--pair-stdin", "--verify-lumetras", "--business"}, "not a token\n");
    ASSERT_TRUE(app.page("workspace").wait("loadedAt", "http://127.0.0.1:8780/business"));
    EXPECT_EQ(app.output(), "Lumetra pairing failed: Invalid pairing session.\n");
    EXPECT_EQ(DesktopApp::saved_session(), "");
    EXPECT_FALSE(std::filesystem::exists(app.home() / "data" / build::bundle_id / "workspace-render.json"));
}

TEST_F(Sessions, HostedSignOutAndDisconnect) {
    DesktopApp::save_session(dev_token);
    DesktopApp app({"--workbench"});
    test::Page workspace = app.page("workspace");
    ASSERT_TRUE(workspace.wait("catalogueShown"));
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    EXPECT_EQ(invoke(app, "workspace_session_ready"), "true");

    // Signing out on the hosted pages signs the application out at the next page load.
    workspace.start("go", "/logout");
    ASSERT_TRUE(workspace.wait("loadedAt", "/login"));
    EXPECT_TRUE(app.page("main").wait_for("false", "invoke", "workspace_session_ready"));

    // Signed in again on the hosted page, then disconnected from the local window.
    ASSERT_TRUE(workspace.check("go", "/__dev/login?token=" + std::string(dev_token)));
    ASSERT_TRUE(workspace.wait("catalogueShown"));
    EXPECT_EQ(invoke(app, "workspace_session_ready"), "true");
    EXPECT_EQ(invoke(app, "disconnect"), "null");
    EXPECT_EQ(DesktopApp::saved_session(), "");
    EXPECT_EQ(invoke(app, "snapshot"), "error: Connect your Lumetra workspace.");
    // The workspace window shows the signed-out page at once, not the last user's page until something reloads it.
    EXPECT_TRUE(workspace.wait_for("/login", "location", "pathname"));
    workspace.start("go", "/lumetras");
    EXPECT_TRUE(workspace.wait("loadedAt", "/login"));  // the cookie is gone too
}

TEST_F(Sessions, AWorkbenchLaunchLoadsTheHiddenWorkspaceSignedInOnceTheLocalPageHasLoaded) {
    DesktopApp::save_session(dev_token);
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.page("workspace").wait("catalogueShown")) << app.windows();
    EXPECT_EQ(app.window("workspace")["visible"], false);
    EXPECT_EQ(invoke(app, "workspace_session_ready"), "true");
    // Both pages' clocks count from the same epoch: the workspace page began after the local page had arrived.
    const Json local = app.page("main").call("pageTimes");
    const Json workspace = app.page("workspace").call("pageTimes");
    ASSERT_TRUE(local.is_object() && workspace.is_object());
    EXPECT_LE(local["arrived"].get<double>(), workspace["began"].get<double>());
}

TEST_F(Sessions, DisconnectWithTheWorkspaceClosed) {
    DesktopApp::save_session(dev_token);
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    app.close_window("workspace");
    EXPECT_EQ(invoke(app, "workspace_session_ready"), "error: Open Lumetras from the Lumetra menu first.");
    EXPECT_EQ(invoke(app, "disconnect"), "null");
    EXPECT_EQ(DesktopApp::saved_session(), "");
    EXPECT_EQ(invoke(app, "open_lumetras"), "error: Connect your Lumetra workspace.");

    // The menu brings the workspace window back. The windows share one cookie store, and the sign-out cleared
    // the hosted session from it too, so the page comes back signed out and stays so.
    app.choose_menu_item("workspace-home");
    ASSERT_TRUE(app.page("workspace").wait("loadedAt", "/login")) << app.windows();
    EXPECT_EQ(invoke(app, "workspace_session_ready"), "false");
    EXPECT_EQ(DesktopApp::saved_session(), "");
}

TEST_F(Sessions, WorkspaceLinksAndNewWindows) {
    DesktopApp::save_session(dev_token);
    DesktopApp app;
    test::Page workspace = app.page("workspace");
    ASSERT_TRUE(workspace.wait("catalogueShown"));
    EXPECT_EQ(workspace.call("attributes", "#lumetra-workspace-links a", "href"),
              Json::array({"/_lumetra_app/explore", "/_lumetra_app/chat", "/_lumetra_app/governor"}));
    EXPECT_EQ(workspace.call("attribute", "#lumetra-native-chat", "href"), "/_lumetra_app/chat");

    workspace.start("click", "#lumetra-native-governor");
    ASSERT_TRUE(app.wait_for_url("main", [](const std::string& url) { return url.ends_with("view=governor"); }));
    EXPECT_TRUE(app.window("workspace")["url"].get<std::string>().ends_with("/lumetras"));

    // A new-window link to another site opens nothing; to the service, it opens in the workspace window.
    workspace.start("openInNewWindow", "https://example.invalid/");
    workspace.start("openInNewWindow", "https://localhost:8443/guest?from=blank");
    ASSERT_TRUE(workspace.wait_for("?from=blank", "location", "search"));
    ASSERT_TRUE(workspace.wait("loaded"));
    EXPECT_EQ(app.windows().size(), 2U);

    // An application-link path with a query is an ordinary page.
    workspace.start("go", "/_lumetra_app/chat?x=1");
    ASSERT_TRUE(workspace.wait_for("/_lumetra_app/chat", "location", "pathname"));
    ASSERT_TRUE(workspace.wait_for("?x=1", "location", "search"));
}

TEST_F(Sessions, SignInPageAdjustments) {
    DesktopApp app;
    test::Page workspace = app.page("workspace");
    ASSERT_TRUE(workspace.wait("loadedAt", "/login"));
    EXPECT_EQ(workspace.call("count", ".desktop-download"), 0);  // the "Lumetra for Mac" download banner is gone
    EXPECT_EQ(workspace.text("#google-signin-note"), "Opens your browser and returns you to Lumetra.");
    EXPECT_EQ(workspace.call("attribute", "#lumetra-desktop-auth-status", "role"), "status");
    EXPECT_EQ(workspace.call("previousText", "#lumetra-desktop-auth-status"), "Operator sign-in");
}

}  // namespace
}  // namespace lumetra
