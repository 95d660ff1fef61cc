// Quitting while work is in flight: live streams, the collection probe, a browser sign-in and a slowed
// download. Each must end the process at once with status 0; run on the sanitizer build, nothing may be
// reported either.
#include <gtest/gtest.h>

#include <string>

#include "e2e/desktop_app.h"
#include "support/devservice.h"

namespace lumetra {
namespace {

using test::DesktopApp;

constexpr std::string_view token = "dev-session-token";
constexpr std::string_view connected =
    "document.getElementById('disconnect') && !document.getElementById('disconnect').hidden && "
    "document.getElementById('status').textContent === ''";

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
    ASSERT_TRUE(app.wait_until("main", "document.readyState === 'complete'"));
    // The workspace window is there, hidden behind the local window.
    ASSERT_TRUE(app.wait_for_window("workspace", "hidden", [](const Json& w) { return !w.value("visible", true); }));
    app.close_window("main");
    EXPECT_EQ(app.wait_for_exit(), 0) << app.output();
}

TEST_F(Quit, WithLiveActivityAndCrewStreams) {
    DesktopApp::save_session(token);
    const auto mark = service.stream_mark();
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", connected));
    ASSERT_TRUE(service.wait_for_streams("/native/api/app-events", 1, mark));
    ASSERT_TRUE(app.run("main", "document.getElementById('private-room').click(); return true;"));
    ASSERT_TRUE(app.wait_until("main", "document.querySelectorAll('#crew-rooms .crew-grid button').length > 0"));
    ASSERT_TRUE(app.run("main", "document.querySelector('#crew-rooms .crew-grid button').click(); return true;"));
    ASSERT_TRUE(service.wait_for_streams("/native/api/owner-chat", 1, mark));
    expect_clean_quit(app);
}

TEST_F(Quit, WhileTheCollectionProbeIsStillLooking) {
    // An empty collection never shows a card, so the probe keeps trying for as long as the test lets it.
    service.put_data("view", R"({"jobs":[]})");
    DesktopApp app({"--pair-stdin", "--verify-lumetras"}, std::string(token) + "\n");
    ASSERT_TRUE(app.wait_until("workspace", "location.pathname === '/lumetras' && document.readyState === 'complete'"));
    ASSERT_TRUE(service.wait_for_requests("/native/api/view/lumetras", 2));  // pairing's check and the page
    expect_clean_quit(app);
}

TEST_F(Quit, WhileABrowserSignInWaits) {
    DesktopApp app;
    ASSERT_TRUE(app.wait_until("workspace", "location.pathname === '/login' && document.readyState === 'complete'"));
    ASSERT_TRUE(app.run("workspace", "document.querySelector('a[href=\"/auth/google\"]').click(); return true;"));
    // The test browser was launched and waits for a go-ahead that never comes, so the listener is waiting.
    ASSERT_TRUE(DesktopApp::wait_for_file(app.home() / "test-browser-launches"));
    expect_clean_quit(app);
}

TEST_F(Quit, WhileADownloadIsHeldBack) {
    DesktopApp::save_session(token);
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", connected));
    service.fault({{"path", "/native/files/3f9a1c7e5b2d4a60/reefer-logger-drift.pdf"}, {"holdHead", "quit-report"}});
    // The snapshot fills the list the download is checked against.
    auto answer = app.run("main", R"(
        await window.lumetraBridge.invoke('snapshot', {});
        window.lumetraBridge.invoke('download_report', { id: '3f9a1c7e5b2d4a60' }).then(() => {}, () => {});
        return true;)");
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(service.wait_for_requests("/native/files/3f9a1c7e5b2d4a60/reefer-logger-drift.pdf"));
    expect_clean_quit(app);
}

}  // namespace
}  // namespace lumetra
