// Quitting while work is in flight: live streams, the collection probe, a browser sign-in and a slowed
// download. Each must end the process at once with status 0; run on the sanitizer build, nothing may be
// reported either.
#include <gtest/gtest.h>

#include <string>

#include "e2e/desktop_app.h"
#include "support/devservice.h"

namespace lumetra {
namespace {

using test::crew_path;
using test::DesktopApp;
using test::dev_token;
using test::drift_report_path;
using test::feed_path;
using test::view_path;

class Quit : public ::testing::Test {
protected:
    test::DevService& service = test::DevService::shared();
    void SetUp() override {
        service.reset();
        DesktopApp::forget_session();
    }
    void TearDown() override {
        service.reset();  // opens every gate a test left shut
        DesktopApp::forget_session();
    }

    static void expect_clean_quit(DesktopApp& app) {
        EXPECT_EQ(app.quit_and_wait(), 0) << app.output();
        const std::string output = app.output();
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
        EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
        EXPECT_EQ(output.find("terminate"), std::string::npos) << output;
    }
};

TEST_F(Quit, ClosingTheLastVisibleWindowEndsTheApplication) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    // The workspace window is there, hidden behind the local window.
    ASSERT_TRUE(app.wait_for_window("workspace", "hidden", [](const Json& w) { return !w.value("visible", true); }));
    app.close_window("main");
    EXPECT_EQ(app.wait_for_exit(), 0) << app.output();
}

TEST_F(Quit, WithLiveActivityAndCrewStreams) {
    DesktopApp::save_session(dev_token);
    const auto mark = service.stream_mark();
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    ASSERT_TRUE(service.wait_for_streams(feed_path, 1, mark));
    ASSERT_TRUE(main.check("click", "#private-room"));
    ASSERT_TRUE(main.wait("exists", "#crew-rooms .crew-grid button"));
    ASSERT_TRUE(main.check("click", "#crew-rooms .crew-grid button"));
    ASSERT_TRUE(service.wait_for_streams(crew_path, 1, mark));
    expect_clean_quit(app);
}

TEST_F(Quit, WhileTheCollectionProbeIsStillLooking) {
    // An empty collection never shows a card, so the probe keeps trying for as long as the test lets it.
    service.put_data("view", R"({"jobs":[]})");
    DesktopApp app({"--pair-stdin", "--verify-lumetras"}, std::string(dev_token) + "\n");
    ASSERT_TRUE(app.page("workspace").wait("loadedAt", "/lumetras"));
    ASSERT_TRUE(service.wait_for_requests(view_path, 2));  // pairing's check and the page
    expect_clean_quit(app);
}

TEST_F(Quit, WhileABrowserSignInWaits) {
    DesktopApp app;
    test::Page workspace = app.page("workspace");
    ASSERT_TRUE(workspace.wait("loadedAt", "/login"));
    ASSERT_TRUE(workspace.check("click", "a[href=\"/auth/google\"]"));
    // The test browser was launched and waits for a go-ahead that never comes, so the listener is waiting.
    ASSERT_TRUE(DesktopApp::wait_for_file(app.home() / "test-browser-launches"));
    expect_clean_quit(app);
}

TEST_F(Quit, WhileADownloadIsHeldBack) {
    DesktopApp::save_session(dev_token);
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.page("main").wait("signedIn"));
    service.fault({{"path", drift_report_path}, {"holdHead", "quit-report"}});
    // The snapshot fills the list the download is checked against.
    auto answer = app.run("main",
                          "await window.lumetraBridge.call('snapshot', {});"
                          "window.lumetraBridge.call('download_report', { id: " +
                              to_text(Json(test::drift_id)) +
                              " }).then(() => {}, () => {});"
                              "return true;");
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(service.wait_for_requests(drift_report_path));
    expect_clean_quit(app);
}

}  // namespace
}  // namespace lumetra
