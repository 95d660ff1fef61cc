// One instance per session, the application's identity and Ctrl+W: later launches hand their switches to the
// running application over the session bus and end.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/desktop.h"
#include "common/build_settings.h"
#include "e2e/local_page.h"
#include "hosted/workspace.h"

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
        search = command_output("xdotool search --onlyvisible --class '^app\\.lumetra\\.desktop$'");
        if (search.first == 0 && !search.second.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a poll of the X server, not a synchronisation
    }
    EXPECT_EQ(search.first, 0) << "no window of class app.lumetra.desktop within 10 s";
    ASSERT_FALSE(search.second.empty());
    // Exactly: the search ignores letter case, and desktops match the class as it is written. (Only the windows
    // shown: GTK's unmapped client-leader window is named at the display's opening, before any code of ours.)
    const auto window = search.second.substr(0, search.second.find('\n'));
    EXPECT_EQ(command_output("xprop -id " + window + " WM_CLASS").second,
              "WM_CLASS(STRING) = \"app.lumetra.desktop\", \"app.lumetra.desktop\"\n");
}

TEST_F(Instance, PairingFromStandardInputWhileRunningFailsAndChangesNothing) {
    DesktopApp app;
    ASSERT_TRUE(app.page("workspace").wait("loadedAt", "/login"));
    service.clear_requests();
    const auto again = app.launch_again({"--pair-stdin", "--workbench"}, std::string(test::dev_token) + "\n");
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

// Without a session bus the name cannot be claimed: the first start says so, and a second one on the same data
// folder is refused instead of running beside it.
TEST_F(Instance, WithoutASessionBusASecondStartOnTheSameDataFolderIsRefused) {
    const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string kept = previous != nullptr ? previous : "";
    const auto home = DesktopApp::new_home();
    std::filesystem::create_directories(home / "run");
    // A folder that exists, so the web sandbox has nothing to proxy and the pages still start.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home / "run" / "no-bus").string()).c_str(), 1);
    {
        DesktopApp app({"--workbench"}, "", home);
        ASSERT_TRUE(app.wait_for_window("main", "shown on explore", raised("?view=explore")));
        const auto again = app.launch_again({"--business"});
        EXPECT_EQ(again.status, 1);
        EXPECT_EQ(again.output, std::string(app::no_session_bus) + "\n" + std::string(app::data_folder_in_use) +
                                    (home / "data" / build::bundle_id).string() + "; quit it first.\n");
        EXPECT_EQ(DesktopApp::running_processes(), 1);
        EXPECT_NE(app.window("workspace").value("url", ""), "http://127.0.0.1:8780/business")
            << "nothing was handed over";
        EXPECT_EQ(app.quit_and_wait(), 0);
        EXPECT_EQ(app.output().find(app::no_session_bus), 0U) << app.output();
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", kept.c_str(), 1);
}

TEST(Identity, VersionNeedsNoDisplayAndEndsAtOnce) {
    const auto [status, out] = command_output("env -u DISPLAY -u WAYLAND_DISPLAY '" LUMETRA_E2E_APP "' --version 2>&1");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "Lumetra 0.2.0\n");
    EXPECT_EQ(DesktopApp::running_processes(), 0);
}

// --help and an unknown switch answer before anything starts: no display, no bus, no process left behind.
TEST(Identity, HelpAndUnknownSwitchesEndBeforeAnythingStarts) {
    struct Case {
        std::string arguments;
        int status;
        std::string out;
        std::string err;
    };
    const Case cases[] = {
        {"--help", 0, hosted::usage(), ""},
        {"--workbench --help", 0, hosted::usage(), ""},
        {"--workbench --frobnicate", hosted::usage_status, "", hosted::unknown_switch("--frobnicate")},
        {"-h --help", hosted::usage_status, "", hosted::unknown_switch("-h")},
        {"--workbench --business --Workbench --business=1", hosted::usage_status, "",
         hosted::unknown_switch("--Workbench")},
    };
    const std::string app = "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS '" LUMETRA_E2E_APP "' ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto [status, out] = command_output(app + c.arguments + " 2>/dev/null");
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(out, c.out);
        const auto [again, err] = command_output(app + c.arguments + " 2>&1 >/dev/null");
        EXPECT_EQ(again, c.status);
        EXPECT_EQ(err, c.err);
    }
    EXPECT_EQ(DesktopApp::running_processes(), 0);
}

// Start-ups that cannot show a window end at once with status 1 and say why on standard error, rather than end
// inside a library. Each runs in a home of its own.
struct StartFailure {
    std::string name;
    std::string environment;  // arguments to env(1)
    std::string wrapper;      // a command the application runs under, as its last argument
    std::string expected_last_line;
};

std::string start_failing(const StartFailure& start, const std::filesystem::path& home) {
    for (auto sub : {"data", "run"}) {
        std::filesystem::create_directories(home / sub);
    }
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    return "env " + start.environment + " HOME='" + home.string() + "' XDG_DATA_HOME='" + (home / "data").string() +
           "' XDG_RUNTIME_DIR='" + (home / "run").string() + "' " + start.wrapper + " '" LUMETRA_E2E_APP "' 2>&1";
}

void PrintTo(const StartFailure& start, std::ostream* out) {
    *out << start.name;
}

class StartUp : public ::testing::TestWithParam<StartFailure> {};

TEST_P(StartUp, SaysWhyItCannotStartAndEnds) {
    const auto home = DesktopApp::new_home();
    const auto [status, out] = command_output(start_failing(GetParam(), home));
    std::filesystem::remove_all(home);
    if (out.find("cannot set up the namespaces of this test") != std::string::npos || out.starts_with("unshare:") ||
        out.starts_with("cannot run a compositor here")) {
        GTEST_SKIP() << out;
    }
    std::string expected = GetParam().expected_last_line;
    if (const auto at = expected.find("{home}"); at != std::string::npos) {
        expected.replace(at, 6, home.string());
    }
    EXPECT_EQ(status, 1) << out;
    ASSERT_TRUE(out.ends_with(expected + "\n")) << out;
    EXPECT_EQ(out.find("readPIDFromPeer"), std::string::npos) << out;
    EXPECT_EQ(DesktopApp::running_processes(), 0);
}

const std::string missing_bus_folder = "/nonexistent-lumetra-bus";

INSTANTIATE_TEST_SUITE_P(
    Causes, StartUp,
    ::testing::Values(
        StartFailure{"NoDisplayAtAll", "-u DISPLAY -u WAYLAND_DISPLAY", "",
                     "Lumetra Preview startup\nNo display: neither DISPLAY nor WAYLAND_DISPLAY is set."},
        StartFailure{"AnX11DisplayThatIsNotThere", "-u WAYLAND_DISPLAY DISPLAY=:4093", "",
                     "Lumetra Preview startup\nNo display: could not open DISPLAY=:4093."},
        StartFailure{"BothDisplaysMissing", "WAYLAND_DISPLAY=wayland-none DISPLAY=:4093 GDK_BACKEND=wayland,x11", "",
                     "Lumetra Preview startup\nNo display: could not open WAYLAND_DISPLAY=wayland-none or "
                     "DISPLAY=:4093 (GDK_BACKEND=wayland,x11)."},
        StartFailure{"ASessionBusInAMissingFolder", "DBUS_SESSION_BUS_ADDRESS=unix:path=" + missing_bus_folder + "/bus",
                     "",
                     "Lumetra cannot start its pages: the session bus address (DBUS_SESSION_BUS_ADDRESS) names " +
                         missing_bus_folder + "/bus, whose folder " + missing_bus_folder + " does not exist."},
        // The name of a compositor's socket as a path (a headless weston of its own): the sandbox would keep the
        // page's process from it.
        StartFailure{"AWaylandDisplayGivenAsAPath", "-u DISPLAY",
                     "sh -c 'command -v weston >/dev/null || { echo cannot run a compositor here; exit 1; }; weston "
                     "--backend=headless-backend.so --socket=wayland-path >/dev/null 2>&1 & compositor=$!; for _ in "
                     "$(seq 100); do [ -S \"$XDG_RUNTIME_DIR/wayland-path\" ] && break; sleep 0.1; done; "
                     "[ -S \"$XDG_RUNTIME_DIR/wayland-path\" ] || { echo waited 10 s for the socket wayland-path of "
                     "weston; kill $compositor; exit 1; }; "
                     "WAYLAND_DISPLAY=\"$XDG_RUNTIME_DIR/wayland-path\" \"$0\"; status=$?; kill $compositor; exit "
                     "$status'",
                     "Lumetra cannot start its pages: WAYLAND_DISPLAY is the path {home}/run/wayland-path, which the "
                     "web sandbox cannot reach; name the socket relative to XDG_RUNTIME_DIR."},
        // An ordinary user in a user namespace that may create no further one, as where a kernel or a container
        // forbids them: root's sandbox would need none.
        StartFailure{"NoUserNamespacesForTheSandbox", "",
                     "unshare --user --map-root-user sh -c 'echo 1 2>/dev/null >/proc/sys/user/max_user_namespaces "
                     "|| { echo cannot set up the namespaces of this test; exit 1; }; exec unshare --user "
                     "--map-user=1000 --map-group=1000 \"$0\"'",
                     "Lumetra cannot start its pages: the web sandbox cannot create user namespaces (No space left "
                     "on device)."}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lumetra
