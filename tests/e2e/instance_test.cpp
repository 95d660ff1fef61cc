// One instance per session, the application's identity and Ctrl+W: later launches hand their switches to the
// running application over the session bus and end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/desktop.h"
#include "common/build_settings.h"
#include "e2e/local_page.h"

namespace lumetra {
namespace {

using test::DesktopApp;

// Runs a shell command; its exit status and standard output.
std::pair<int, std::string> command_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {-1, out};
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        out += buffer;
    }
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// Shown, holding the keyboard, and (when given) on an address ending so.
std::function<bool(const Json&)> raised(const std::string& ending = {}) {
    return [ending](const Json& w) {
        return !w.is_null() && w.value("visible", false) && w.value("active", false) &&
               w.value("url", "").ends_with(ending);
    };
}

class Instance : public test::ServiceTest {};

TEST_F(Instance, LaterLaunchesRaiseTheWindowTheirSwitchesAskFor) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_for_window("main", "shown on explore", raised("?view=explore")));
    ASSERT_TRUE(app.wait_for_window("workspace", "hidden", [](const Json& w) {
        return !w.is_null() && !w.value("visible", true) && w.value("url", "").ends_with("/login");
    }));

    struct Case {
        std::vector<std::string> arguments;
        std::string label;
        std::string ending;
    };
    const std::vector<Case> cases = {
        {{}, "workspace", "/login"},                                      // the hidden window comes back as it was
        {{"--workbench", "--verify-lumetras"}, "main", "?view=explore"},  // the local window comes to the front
        {{"--business"}, "workspace", "http://127.0.0.1:8780/business"}   // the workspace goes to the business page
    };
    for (const Case& launch : cases) {
        SCOPED_TRACE(launch.label + launch.ending);
        const auto again = app.launch_again(launch.arguments);
        EXPECT_EQ(again.status, 0) << again.output;
        EXPECT_EQ(again.output, "");
        ASSERT_TRUE(app.wait_for_window(launch.label, "raised", raised(launch.ending))) << app.windows();
        EXPECT_EQ(DesktopApp::running_processes(), 1);
    }

    // A closed local window is opened again on explore.
    app.close_window("main");
    ASSERT_TRUE(app.wait_for_window("main", "closed", [](const Json& w) { return w.is_null(); }));
    EXPECT_EQ(app.launch_again({"--workbench"}).status, 0);
    ASSERT_TRUE(app.wait_for_window("main", "opened again on explore", raised("?view=explore")));
    EXPECT_EQ(app.windows().size(), 2U);
    EXPECT_EQ(DesktopApp::running_processes(), 1);

    // The windows carry the bundle identifier as their class, which the desktop entry names. The X server may
    // list a window just mapped a moment after the toolkit reports it shown, so the search is repeated until
    // it finds one.
    std::pair<int, std::string> search;
    for (int attempt = 0; attempt < 100; ++attempt) {
        search = command_output("xdotool search --class '^app\\.lumetra\\.desktop$'");
        if (search.first == 0 && !search.second.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a poll of the X server, not a synchronisation
    }
    EXPECT_EQ(search.first, 0) << "no window of class app.lumetra.desktop within 10 s";
    EXPECT_FALSE(search.second.empty());
}

TEST_F(Instance, PairingFromStandardInputWhileRunningFailsAndChangesNothing) {
    DesktopApp app;
    ASSERT_TRUE(app.wait_until("workspace", "location.pathname === '/login' && document.readyState === 'complete'"));
    service.clear_requests();
    const auto again = app.launch_again({"--pair-stdin", "--workbench"}, "dev-session-token\n");
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.output, std::string(app::pairing_while_running) + "\n");
    EXPECT_EQ(DesktopApp::saved_session(), "");
    EXPECT_EQ(service.count_requests("/native/"), 0U);
    // Nothing was handed over: no local window, and the running one still answers.
    EXPECT_TRUE(app.window("main").is_null());
    EXPECT_EQ(app.output(), "");
    EXPECT_EQ(app.quit_and_wait(), 0);
}

TEST_F(Instance, ControlWClosesTheWindowItIsPressedIn) {
    DesktopApp app;
    ASSERT_TRUE(app.wait_for_window("workspace", "raised", raised("/login")));
    app.choose_menu_item("workspace-tools");
    ASSERT_TRUE(app.wait_for_window("main", "shown on explore", raised("?view=explore")));
    app.press_key("main", "<Control>w");
    ASSERT_TRUE(app.wait_for_window("main", "closed", [](const Json& w) { return w.is_null(); }));
    ASSERT_FALSE(app.window("workspace").is_null());

    // With the last window closed the application ends, successfully.
    app.press_key("workspace", "<Control>w");
    EXPECT_EQ(app.wait_for_exit(), 0) << app.output();
}

TEST(Identity, VersionNeedsNoDisplayAndEndsAtOnce) {
    const auto [status, out] = command_output("env -u DISPLAY -u WAYLAND_DISPLAY '" LUMETRA_E2E_APP "' --version 2>&1");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "Lumetra 0.1.0\n");
    EXPECT_EQ(DesktopApp::running_processes(), 0);
}

}  // namespace
}  // namespace lumetra
