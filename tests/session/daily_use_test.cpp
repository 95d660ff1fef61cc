// The application used for minutes as people use it: views opened and left, the local window closed and
// reopened with calls and streams in flight, replies arriving after their window went, the workspace window
// closed and brought back from the menu, and answers given after WebKit retired the script context of their
// call. The accessibility bus runs throughout, as on every desktop. Each run ends as a user ends it, and the
// process must exit with status 0 and no signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/local_page.h"

namespace lumetra {
namespace {

using test::DesktopApp;

int setting(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text != nullptr ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

// How many times the local window is closed and reopened, and how many idle spans the Private Room sees; the
// runs on Wayland, as another user and on the sanitizer build take fewer.
int cycles() {
    return setting("LUMETRA_SESSION_CYCLES", 200);
}
int idle_rounds() {
    return setting("LUMETRA_SESSION_IDLE_ROUNDS", 8);
}

// The sidebar's views, visited in turn.
const std::vector<std::string> views = {"research", "explore", "methods", "business", "private-room", "governor"};
// The menu items that bring the local window back, each on its own view.
const std::vector<std::string> reopening_items = {"workspace-tools", "workspace-chat", "workspace-governor"};

constexpr std::string_view held_path = "/native/api/business-reference";

bool window_open(DesktopApp& app, std::string_view label) {
    for (const Json& window : app.windows()) {
        if (window.value("label", "") == label) {
            return true;
        }
    }
    return false;
}

::testing::AssertionResult wait_for_closed(DesktopApp& app, std::string_view label) {
    return DesktopApp::wait_for(std::string(label) + " window to close", [&] { return !window_open(app, label); });
}

// Starts a call whose reply the service holds until `gate` opens; its answer lands in window.__late.
void start_held_call(DesktopApp& app, test::DevService& service, const std::string& gate) {
    service.fault({{"path", held_path}, {"holdHead", gate}, {"times", 1}});
    ASSERT_TRUE(app.run("main", R"(
        window.lumetraBridge.call('business_reference', {}).then((answer) => { window.__late = answer; });
        return true;)"));
}

class DailyUse : public test::ServiceTest {
protected:
    DailyUse() : test::ServiceTest(true) {}

    // The accessibility bus is up and the application registered on it, as a screen reader would find it.
    static void expect_on_accessibility_bus(DesktopApp& app) {
        const std::string names = test::output_of(std::string(LUMETRA_ACCESSIBLE_APPLICATIONS) + " 2>&1");
        EXPECT_NE(names.find("lumetra"), std::string::npos)
            << "the application is not on the accessibility bus; it lists:\n"
            << names << app.output();
    }

    static void expect_clean_end(DesktopApp& app, int status) {
        EXPECT_EQ(status, 0) << "the application ended with " << status << " (128 + signal when killed by one)\n"
                             << app.output();
        const std::string output = app.output();
        for (const std::string_view report : {"Sanitizer", "runtime error", "terminate"}) {
            EXPECT_EQ(output.find(report), std::string::npos) << output;
        }
        // A toolkit assertion in the application's own process names a fault of ours, except those of a compositor
        // without input devices (weston's headless backend has no seat, so a key pressed there comes from no
        // device). The engine's web processes report their own teardown (a bus connection closed under them).
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            const bool no_input_device =
                line.find("GDK_IS_SEAT") != std::string::npos || line.find("GDK_IS_DEVICE") != std::string::npos;
            const bool engine_process = line.starts_with("(WebKit");
            if (line.find("CRITICAL") != std::string::npos && !no_input_device && !engine_process) {
                ADD_FAILURE() << line;
            }
        }
    }

    // Opens the local window from the menu and waits for its page to be signed in.
    static ::testing::AssertionResult reopen_local_window(DesktopApp& app, const std::string& item) {
        app.choose_menu_item(item);
        return app.page("main").within(std::chrono::seconds(60)).wait("signedIn");
    }
};

// WebKit makes the value of every script message in a shared script context that it gives up after ten seconds
// unused, so nothing of the bridge may keep that context past the message's handler. A user who leaves the
// window alone longer than that and then acts (the Private Room chosen again, which ends the crew stream of the
// last visit and opens another), or a reply that arrives only then, has calls answered after their context was
// given up; that is when the window process crashed. The service makes the idle span: it answers a call only
// after longer than WebKit keeps the context, and the test asks nothing of the page meanwhile (the window's
// state it watches is no script), waiting for that answer to reach the bridge.
constexpr int idle_seconds = 12;

::testing::AssertionResult nothing_keeps_the_script_context(DesktopApp& app) {
    return app.wait_for_window("main", "no bridge call to keep the script context of its message",
                               [](const Json& window) { return !window.value("scriptContextAlive", true); });
}

// One call the service answers after an idle span, its answer left in window.__late; `earlier` calls of the same
// command came before it.
::testing::AssertionResult answered_after_an_idle_span(DesktopApp& app, test::DevService& service, int earlier) {
    service.fault({{"path", held_path}, {"delayBeforeHead", idle_seconds}, {"times", 1}});
    auto started = app.run("main", R"(
        window.__late = null;
        window.lumetraBridge.call('business_reference', {}).then((answer) => { window.__late = answer; });
        return true;)");
    if (!started) {
        return ::testing::AssertionFailure() << "the call did not start: " << started.error();
    }
    if (auto arrived = service.wait_for_requests(held_path, earlier + 1); !arrived) {
        return arrived;
    }
    if (auto kept = nothing_keeps_the_script_context(app); !kept) {
        return kept;
    }
    return app.wait_for_window(
        "main", "the call held through the idle span to be answered",
        [](const Json& window) {
            const Json calls = window.value("pendingCalls", Json::array());
            return std::find(calls.begin(), calls.end(), "business_reference") == calls.end();
        },
        std::chrono::seconds(idle_seconds + 30));
}

TEST_F(DailyUse, AnswersReachThePageAfterTheScriptContextOfTheirCallIsGivenUp) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.page("main").wait("signedIn"));
    expect_on_accessibility_bus(app);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(answered_after_an_idle_span(app, service, round - 1));
        // The delayed reply has no body, so the command answers with its own sentence, through the bridge.
        ASSERT_TRUE(app.wait_until("main", "window.__late?.error === 'Invalid business reference.'"))
            << to_text(app.run("main", "return window.__late;").value());
    }
    expect_clean_end(app, app.quit_and_wait());
}

TEST_F(DailyUse, PrivateRoomChosenAgainAfterIdleSpans) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    for (int round = 1; round <= idle_rounds(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto mark = service.stream_mark();
        ASSERT_TRUE(main.check("click", "#private-room"));
        ASSERT_TRUE(main.wait("exists", "#crew-rooms .crew-grid button"));
        ASSERT_TRUE(service.wait_for_streams(test::crew_path, 1, mark));
        ASSERT_TRUE(answered_after_an_idle_span(app, service, round - 1));
    }
    expect_clean_end(app, app.quit_and_wait());
}

// The long run: every view visited, the local window closed (Ctrl+W, or as the window manager does) and
// brought back from the menu many times while calls, streams and held replies are in flight; the workspace
// window closed and reopened from the menu. Ends by closing the last window.
TEST_F(DailyUse, WindowsClosedAndReopenedWithWorkInFlight) {
    DesktopApp app;
    ASSERT_TRUE(app.wait_for_url("workspace", [](const std::string& url) { return url.ends_with("/lumetras"); }));
    ASSERT_TRUE(reopen_local_window(app, "workspace-tools"));
    expect_on_accessibility_bus(app);
    std::vector<std::string> shut_gates;
    const int total = cycles();
    for (int cycle = 1; cycle <= total; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        // Two views each time, the second left with whatever it started still running.
        for (int step = 0; step < 2; ++step) {
            const std::string& view = views[static_cast<std::size_t>(2 * cycle + step) % views.size()];
            ASSERT_TRUE(app.page("main").check("click", "#" + view));
            ASSERT_TRUE(app.page("main").wait_for("true", "attribute", "#" + view, "aria-pressed"));
        }
        if (cycle % 3 == 0) {
            shut_gates.push_back("late-" + std::to_string(cycle));
            ASSERT_NO_FATAL_FAILURE(start_held_call(app, service, shut_gates.back()));
        }
        if (cycle % 2 == 0) {
            app.press_key("main", "<Control>w");
        } else {
            app.close_window("main");
        }
        ASSERT_TRUE(wait_for_closed(app, "main"));
        // Replies held for windows that are gone arrive now and then, with no page left to take them.
        if (cycle % 10 == 0) {
            for (const std::string& gate : shut_gates) {
                service.open_gate(gate);
            }
            shut_gates.clear();
        }
        ASSERT_TRUE(
            reopen_local_window(app, reopening_items[static_cast<std::size_t>(cycle) % reopening_items.size()]));
        if (cycle % 25 == 0) {
            app.press_key("workspace", "<Control>w");
            ASSERT_TRUE(wait_for_closed(app, "workspace"));
            app.choose_menu_item("workspace-home");
            ASSERT_TRUE(
                app.wait_for_url("workspace", [](const std::string& url) { return url.ends_with("/lumetras"); }));
        }
    }
    for (const std::string& gate : shut_gates) {
        service.open_gate(gate);
    }
    // The last windows closed as a user closes them: the local one, then the workspace window.
    app.press_key("main", "<Control>w");
    ASSERT_TRUE(wait_for_closed(app, "main"));
    app.press_key("workspace", "<Control>w");
    expect_clean_end(app, app.wait_for_exit(std::chrono::seconds(30)));
}

// A shorter day that ends with Ctrl+Q while a crew stream, the activity stream and a held reply are open.
TEST_F(DailyUse, QuitWithCtrlQWhileWorkIsInFlight) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    const auto mark = service.stream_mark();
    ASSERT_TRUE(main.check("click", "#private-room"));
    ASSERT_TRUE(main.wait("exists", "#crew-rooms .crew-grid button"));
    ASSERT_TRUE(main.check("click", "#crew-rooms .crew-grid button"));
    ASSERT_TRUE(service.wait_for_streams(test::crew_path, 1, mark));
    ASSERT_NO_FATAL_FAILURE(start_held_call(app, service, "quit"));
    ASSERT_TRUE(service.wait_for_requests(held_path));
    app.press_key("main", "<Control>q");
    expect_clean_end(app, app.wait_for_exit(std::chrono::seconds(30)));
}

}  // namespace
}  // namespace lumetra
