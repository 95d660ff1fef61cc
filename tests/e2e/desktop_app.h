#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace lumetra::test {

// Runs a shell command and returns what it wrote to standard output.
std::string output_of(const std::string& command);

class Page;

// The real application under the test display, with its own home folder, driven through its test driver:
// scripts run in the windows' pages, menu items are chosen, snapshots are taken.
class DesktopApp {
public:
    // `input` becomes the application's standard input; its standard output and error go to output().
    explicit DesktopApp(const std::vector<std::string>& arguments = {}, const std::string& input = "",
                        std::filesystem::path home = {});
    // The application that the session bus started with `home` for a call to its name (see bus_entry): driven as
    // any other once its test driver answers, and quit when this goes.
    struct StartedByBus {};
    DesktopApp(StartedByBus, std::filesystem::path home);
    ~DesktopApp();
    DesktopApp(const DesktopApp&) = delete;
    DesktopApp& operator=(const DesktopApp&) = delete;

    const std::filesystem::path& home() const { return home_; }
    // Everything the application wrote to standard output and standard error so far.
    std::string output() const;
    // A fresh home folder for a DesktopApp; pass the same one again to restart with the same data.
    static std::filesystem::path new_home();
    // Keeps the home folder when this instance goes, for a restart.
    void keep_home() { keep_home_ = true; }

    // Every window: label, title, visible, url, width, height, refusedNavigations, pendingCalls.
    Json windows();
    // The state of one window, or null.
    Json window(std::string_view label);
    // Runs `body` as an async function in the window's page; the awaited value, or the error text.
    Result<Json> run(std::string_view label, std::string_view body);
    // The window's page, asked through the page helpers (tests/support/page.js).
    Page page(std::string_view label);
    // Polls until `condition` (an expression) is true in the window's page; a failure names the condition.
    [[nodiscard]] ::testing::AssertionResult wait_until(std::string_view label, std::string_view condition,
                                                        std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Polls until the window exists and its address satisfies `accept`.
    [[nodiscard]] ::testing::AssertionResult wait_for_url(std::string_view label,
                                                          const std::function<bool(const std::string&)>& accept,
                                                          std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Polls until the window's state (see windows()) satisfies `accept`; `what` names it in a failure.
    [[nodiscard]] ::testing::AssertionResult wait_for_window(
        std::string_view label, std::string_view what, const std::function<bool(const Json&)>& accept,
        std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Waits until the window's page has no bridge call in flight other than the streams named in `streams`.
    [[nodiscard]] ::testing::AssertionResult wait_for_calls_settled(std::string_view label,
                                                                    const std::vector<std::string>& streams = {});
    // Polls until `done` holds, for what another process writes and nothing announces; `what` names it in a failure.
    [[nodiscard]] static ::testing::AssertionResult wait_for(
        std::string_view what, const std::function<bool()>& done,
        std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Polls until `path` exists.
    [[nodiscard]] static ::testing::AssertionResult wait_for_file(
        const std::filesystem::path& path, std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Quits through the menu and waits for the process to end; its exit status, or -1 when it had to be killed.
    int quit_and_wait(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits for the process to end by itself; its exit status, or -1 when it is still running at the limit.
    int wait_for_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    void choose_menu_item(std::string_view id);
    void close_window(std::string_view label);
    // Ends the web process of the window's page, as a crash would.
    void end_page_process(std::string_view label);
    bool snapshot(std::string_view label, const std::filesystem::path& png);
    // Asks the window manager for this size of the window, as a user dragging its edge would.
    void resize(std::string_view label, int width, int height);

    // Presses a key in the window as the display would deliver it, e.g. "<Control>w".
    void press_key(std::string_view label, std::string_view accelerator);
    // The labels of the items of each menu shown over the windows (a context menu); `close` closes them too.
    Json popup_menus(bool close = false);

    // A further launch of the application in this instance's environment (same home and session bus), run to
    // its end: exit status (-1 when it had to be killed) and everything it wrote.
    struct Exit {
        int status = -1;
        std::string output;
    };
    Exit launch_again(const std::vector<std::string>& arguments, const std::string& input = "",
                      std::chrono::milliseconds limit = std::chrono::seconds(20));
    // How many processes of the application's executable run now.
    static int running_processes();

    // Writes the session bus's entry for the application, in the folder named by LUMETRA_SESSION_SERVICES (made by
    // scripts/with-desktop-env), so that a call to its name starts it as `--gapplication-service` with `home` and
    // this test's environment; has the bus read it. Its path, or "" when the bus reads no folder of ours.
    static std::filesystem::path bus_entry(const std::filesystem::path& home);

    // Stores a session for the application to find at start (call before constructing).
    static void save_session(std::string_view token);
    static void forget_session();
    // The session saved in the Secret Service now, or "" when there is none or it cannot be read.
    static std::string saved_session();

private:
    Json request(Json message);
    // Waits for the test driver's socket in the home folder and connects to it.
    void connect_driver();
    // The environment the application runs with: this test's, with the home folder's own places.
    static std::vector<std::string> environment(const std::filesystem::path& home);
    // Starts the executable with this instance's environment; its standard input is `input_file`.
    int spawn(const std::vector<std::string>& arguments, const std::filesystem::path& input_file,
              const std::filesystem::path& output_file);

    std::filesystem::path home_;
    int pid_ = -1;
    int socket_ = -1;
    std::string pending_;
    int next_id_ = 1;
    bool keep_home_ = false;
};

// One window's page, asked through the helpers of tests/support/page.js by name, e.g.
// `app.page("main").check("press", "Save report PDF")`: the tests' DOM queries live in that script, not here.
class Page {
public:
    Page(DesktopApp& app, std::string_view label) : app_(app), label_(label) {}

    // The same page with another limit for its waits.
    Page within(std::chrono::milliseconds limit) const {
        Page page = *this;
        page.limit_ = limit;
        return page;
    }

    // The helper's value; a script error fails the test and gives null.
    template <typename... Args>
    Json call(std::string_view helper, const Args&... args) {
        return call_with(helper, Json::array({Json(args)...}));
    }
    // Calls the helper for what it does, when its answer may be lost with the page (it leads elsewhere).
    template <typename... Args>
    void start(std::string_view helper, const Args&... args) {
        start_with(helper, Json::array({Json(args)...}));
    }
    // Whether the helper answers true (an action answers false when what it acts on is missing).
    template <typename... Args>
    [[nodiscard]] ::testing::AssertionResult check(std::string_view helper, const Args&... args) {
        return check_with(helper, Json::array({Json(args)...}));
    }
    // Polls until the helper answers true; a failure names the call and its last answer.
    template <typename... Args>
    [[nodiscard]] ::testing::AssertionResult wait(std::string_view helper, const Args&... args) {
        return wait_with(Json(true), helper, Json::array({Json(args)...}));
    }
    // Polls until the helper answers `expected`.
    template <typename... Args>
    [[nodiscard]] ::testing::AssertionResult wait_for(const Json& expected, std::string_view helper,
                                                      const Args&... args) {
        return wait_with(expected, helper, Json::array({Json(args)...}));
    }
    // Runs `body` as `DesktopApp::run` does, with the helpers in scope as `lumetraTest`, for a test's own script.
    Result<Json> run(std::string_view body);

    // The text of the first element `selector` matches, or "" when there is none.
    std::string text(std::string_view selector);

private:
    Json call_with(std::string_view helper, const Json& arguments);
    void start_with(std::string_view helper, const Json& arguments);
    ::testing::AssertionResult check_with(std::string_view helper, const Json& arguments);
    ::testing::AssertionResult wait_with(const Json& expected, std::string_view helper, const Json& arguments);

    DesktopApp& app_;
    std::string label_;
    std::chrono::milliseconds limit_ = std::chrono::seconds(20);
};

}  // namespace lumetra::test
