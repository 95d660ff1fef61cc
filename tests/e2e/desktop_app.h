#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace lumetra::test {

// The real application under the test display, with its own home folder, driven through its test driver:
// scripts run in the windows' pages, menu items are chosen, snapshots are taken.
class DesktopApp {
public:
    // `input` becomes the application's standard input; its standard output and error go to output().
    explicit DesktopApp(std::vector<std::string> arguments = {}, const std::string& input = "",
                        std::filesystem::path home = {});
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

    // Every window: label, title, visible, url, width, height.
    Json windows();
    // The state of one window, or null.
    Json window(std::string_view label);
    // Runs `body` as an async function in the window's page; the awaited value, or the error text.
    Result<Json> run(std::string_view label, std::string_view body);
    // Polls until `condition` (an expression) is true in the window's page.
    bool wait_until(std::string_view label, std::string_view condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Polls until the window exists and its address satisfies `accept`.
    bool wait_for_url(std::string_view label, const std::function<bool(const std::string&)>& accept,
                      std::chrono::milliseconds limit = std::chrono::seconds(20));
    void choose_menu_item(std::string_view id);
    void close_window(std::string_view label);
    bool snapshot(std::string_view label, const std::filesystem::path& png);

    // Stores a session for the application to find at start (call before constructing).
    static void save_session(std::string_view token);
    static void forget_session();

private:
    Json request(Json message);

    std::filesystem::path home_;
    int pid_ = -1;
    int socket_ = -1;
    std::string pending_;
    int next_id_ = 1;
    bool keep_home_ = false;
};

}  // namespace lumetra::test
