// What both windows do as a desktop application's windows: their size and zoom kept across restarts, the find
// bar, printing, reload, a page that comes back after its process ended, and a local page when the service cannot
// be reached.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/desktop_app.h"
#include "support/devservice.h"

namespace lumetra {
namespace {

using test::DesktopApp;

constexpr std::string_view packaged_page_ready =
    "location.protocol === 'lumetra:' && document.readyState === 'complete'";

// One request to the application's test driver on a connection of its own, for the operations the shared
// driver client has no call for (resizing a window, closing what stands over it).
Json driver(const DesktopApp& app, Json message) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (app.home() / "driver.sock").c_str());
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return {{"error", "the test driver does not answer"}};
    }
    timeval limit{15, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    message["id"] = 1;
    const std::string line = to_text(message) + "\n";
    std::string received;
    if (::send(socket, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        char buffer[4096];
        ssize_t got = 0;
        while (received.find('\n') == std::string::npos && (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0) {
            received.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(socket);
    auto reply = parse_json(received.substr(0, received.find('\n')));
    return reply ? *reply : Json{{"error", "no answer"}};
}

// Types `text` into whatever has the keyboard focus in the window.
void type(DesktopApp& app, std::string_view label, std::string_view text) {
    for (const char letter : text) {
        app.press_key(label, std::string(1, letter));
    }
}

class WindowBehaviour : public ::testing::Test {
protected:
    void SetUp() override {
        test::DevService::shared().reset();
        DesktopApp::forget_session();
    }
    void TearDown() override { test::DevService::shared().reset(); }
};

TEST_F(WindowBehaviour, SizeAndZoomComeBackAfterARestartAndStayAcrossThree) {
    const auto home = DesktopApp::new_home();
    int width = 0;
    int height = 0;
    {
        DesktopApp app({"--workbench"}, "", home);
        app.keep_home();
        ASSERT_TRUE(app.wait_until("main", packaged_page_ready));
        ASSERT_EQ(driver(app, {{"op", "resize"}, {"window", "main"}, {"width", 1000}, {"height", 700}})["ok"], nullptr);
        ASSERT_TRUE(app.wait_for_window("main", "the window at its new width",
                                        [](const Json& w) { return w["width"] == 1000; }));
        app.press_key("main", "<Control>plus");
        app.press_key("main", "<Control>KP_Add");
        ASSERT_TRUE(app.wait_for_window("main", "two steps of zoom", [](const Json& w) { return w["zoom"] == 1.25; }));
        width = app.window("main")["width"].get<int>();
        height = app.window("main")["height"].get<int>();
        // Closed as a user closes it: the window goes first, and the application with it.
        app.close_window("workspace");
        app.press_key("main", "<Control>w");
        ASSERT_EQ(app.wait_for_exit(), 0);
    }
    for (int restart = 1; restart <= 3; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart));
        DesktopApp app({"--workbench"}, "", home);
        app.keep_home();
        ASSERT_TRUE(app.wait_until("main", packaged_page_ready));
        EXPECT_TRUE(app.wait_for_window("main", "the size and zoom it had", [&](const Json& w) {
            return w["width"] == width && w["height"] == height && w["zoom"] == 1.25;
        })) << app.window("main").dump();
        EXPECT_EQ(app.quit_and_wait(), 0);
    }
    {
        DesktopApp app({"--workbench"}, "", home);
        ASSERT_TRUE(app.wait_until("main", packaged_page_ready));
        app.press_key("main", "<Control>minus");
        ASSERT_TRUE(app.wait_for_window("main", "a step back", [](const Json& w) { return w["zoom"] == 1.1; }));
        app.press_key("main", "<Control>0");
        ASSERT_TRUE(app.wait_for_window("main", "the actual size", [](const Json& w) { return w["zoom"] == 1.0; }));
        for (int step = 0; step < 20; ++step) {
            app.press_key("main", "<Control>minus");
        }
        EXPECT_TRUE(app.wait_for_window("main", "the smallest zoom", [](const Json& w) { return w["zoom"] == 0.5; }));
        EXPECT_EQ(app.quit_and_wait(), 0);
    }
}

// The local window leaves Ctrl+F to its page first; the workspace window opens the bar at once.
TEST_F(WindowBehaviour, FindBarCountsAWordAndGivesTheKeysBack) {
    for (const std::string label : {"main", "workspace"}) {
        SCOPED_TRACE(label);
        DesktopApp app(label == "main" ? std::vector<std::string>{"--workbench"} : std::vector<std::string>{});
        ASSERT_TRUE(app.wait_until(label, label == "main" ? std::string(packaged_page_ready)
                                                          : "location.port === '8443' && document.readyState === "
                                                            "'complete'"));
        auto added = app.run(label, R"(
            const reply = document.createElement('pre');
            reply.textContent = 'Captured reply: the quartzite sample, then QUARTZITE again, and quartzite last.';
            document.body.append(reply);
            return true;)");
        ASSERT_TRUE(added) << added.error();
        app.press_key(label, "<Control>f");
        ASSERT_TRUE(app.wait_for_window(label, "the find bar", [](const Json& w) { return w["findBar"] == true; }));
        type(app, label, "quartzite");
        EXPECT_TRUE(app.wait_for_window(label, "three matches", [](const Json& w) {
            return w["findCount"] == "3 matches";
        })) << app.window(label).dump();
        app.press_key(label, "Return");
        app.press_key(label, "<Shift>Return");
        type(app, label, "x");
        EXPECT_TRUE(
            app.wait_for_window(label, "no match", [](const Json& w) { return w["findCount"] == "No matches"; }));
        app.press_key(label, "Escape");
        EXPECT_TRUE(app.wait_for_window(label, "the bar closed", [](const Json& w) { return w["findBar"] == false; }));
        // The page has the keys again: a key typed now reaches its document.
        ASSERT_TRUE(app.run(label,
                            "window.typed = ''; addEventListener('keydown', (e) => { window.typed += e.key; }); "
                            "return true;"));
        type(app, label, "ok");
        EXPECT_TRUE(app.wait_until(label, "window.typed === 'ok'"));
        EXPECT_EQ(app.quit_and_wait(), 0);
    }
}

// Ctrl+P opens GTK's print dialog and Ctrl+? the shortcut window, each over the window it was pressed in.
TEST_F(WindowBehaviour, PrintDialogAndShortcutWindowOpenOnTheirKeys) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", packaged_page_ready));
    for (const auto& [key, expected] :
         {std::pair{"<Control>p", "GtkPrintUnixDialog"}, std::pair{"<Control><Shift>question", "GtkShortcutsWindow"}}) {
        SCOPED_TRACE(key);
        app.press_key("main", key);
        const std::string dialog = expected;
        EXPECT_TRUE(app.wait_for_window("main", dialog, [dialog](const Json& w) {
            return w["dialogs"] == Json::array({dialog});
        })) << app.window("main").dump();
        ASSERT_EQ(driver(app, {{"op", "close-dialogs"}, {"window", "main"}})["ok"], nullptr);
        ASSERT_TRUE(app.wait_for_window("main", "the dialog gone", [](const Json& w) { return w["dialogs"].empty(); }));
    }
    EXPECT_EQ(app.quit_and_wait(), 0);
}

TEST_F(WindowBehaviour, CtrlRAndF5Reload) {
    DesktopApp app({"--workbench"});
    for (const std::string key : {"<Control>r", "F5"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(app.wait_until("main", packaged_page_ready));
        ASSERT_TRUE(app.run("main", "window.beforeReload = true; return true;"));
        app.press_key("main", key);
        EXPECT_TRUE(app.wait_until("main", std::string(packaged_page_ready) + " && window.beforeReload === undefined"));
    }
}

TEST_F(WindowBehaviour, AnEndedPageComesBackOnceThenSaysSoWithReload) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", packaged_page_ready));
    ASSERT_TRUE(app.run("main", "window.beforeEnd = true; return true;"));
    app.end_page_process("main");
    ASSERT_TRUE(app.wait_until("main", std::string(packaged_page_ready) + " && window.beforeEnd === undefined"));
    EXPECT_FALSE(app.window("main")["stoppedPage"].get<bool>());

    // A second end within the minute: the window says so instead of reloading again.
    app.end_page_process("main");
    ASSERT_TRUE(app.wait_for_window("main", "the stopped page's message",
                                    [](const Json& w) { return w["stoppedPage"] == true; }));
    EXPECT_TRUE(app.wait_for_calls_settled("main"));
    // The message's button has the focus: Enter reloads.
    app.press_key("main", "Return");
    ASSERT_TRUE(app.wait_for_window("main", "the page back", [](const Json& w) { return w["stoppedPage"] == false; }));
    EXPECT_TRUE(app.wait_until("main", packaged_page_ready));
    EXPECT_EQ(app.quit_and_wait(), 0);
}

TEST_F(WindowBehaviour, AnUnreachableServiceGivesALocalPageThatRecovers) {
    auto& service = test::DevService::shared();
    // Every connection to the Lumetras page ends before its page arrives, as when the service goes down.
    service.fault({{"path", "/lumetras"},
                   {"headers", {{"Content-Type", "text/html"}}},
                   {"bodySize", 1000},
                   {"dropAfterBytes", 0}});
    DesktopApp app;
    ASSERT_TRUE(app.wait_for_window("workspace", "the local failure page", [](const Json& w) {
        return w["failurePage"] == true;
    })) << app.window("workspace").dump();
    auto sentence = app.run("workspace",
                            "return [document.querySelector('h1').textContent, "
                            "document.getElementById('cause').textContent, "
                            "document.getElementById('try-again').textContent];");
    ASSERT_TRUE(sentence) << sentence.error();
    EXPECT_EQ(*sentence, Json::array({"Could not reach Lumetra.",
                                      "The connection to the service at localhost:8443 failed: Connection terminated "
                                      "unexpectedly.",
                                      "Try again"}));

    // "Try again" while the service is still down gives the page again.
    const auto before = service.count_requests("/lumetras");
    ASSERT_TRUE(app.run("workspace", "document.getElementById('try-again').click(); return true;"));
    ASSERT_TRUE(DesktopApp::wait_for("another request", [&] { return service.count_requests("/lumetras") > before; }));
    ASSERT_TRUE(app.wait_for_window("workspace", "the failure page again",
                                    [](const Json& w) { return w["failurePage"] == true; }));

    // The service is back; a later launch shows the window again, and the window tries again.
    service.reset();
    const auto later = app.launch_again({});
    EXPECT_EQ(later.status, 0) << later.output;
    EXPECT_TRUE(app.wait_for_window("workspace", "the service's own page", [](const Json& w) {
        return w["failurePage"] == false && w["url"].get<std::string>().find(":8443/") != std::string::npos;
    })) << app.window("workspace").dump();
    EXPECT_EQ(app.quit_and_wait(), 0);
}

// The labels of the context menu the page's focused element opens with the keyboard, without mnemonics.
std::vector<std::string> context_menu_of(DesktopApp& app, std::string_view label) {
    app.press_key(label, "<Shift>F10");
    Json menus;
    EXPECT_TRUE(DesktopApp::wait_for("a context menu over the window", [&] {
        menus = app.popup_menus();
        return !menus.empty();
    })) << app.window(label).dump();
    std::vector<std::string> labels;
    for (const Json& menu : menus) {
        for (const Json& item : menu) {
            std::string text = item.get<std::string>();
            std::erase(text, '_');
            labels.push_back(text);
        }
    }
    (void)app.popup_menus(true);
    return labels;
}

// The context menu offers only what works in an application window: editing and spelling in a field, copying a
// link; never the browser's Back, Reload or saving and opening things elsewhere.
TEST_F(WindowBehaviour, TheContextMenuOffersOnlyWhatWorks) {
    DesktopApp::save_session(test::dev_token);
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", packaged_page_ready));
    // The page done with its first reads, so nothing it draws moves the focus from the field below.
    ASSERT_TRUE(app.page("main").wait("signedIn"));
    ASSERT_TRUE(app.wait_for_calls_settled("main", {"updates"}));
    const auto focused = app.run("main", R"(
        const field = document.createElement('textarea');
        field.value = 'a draft';
        document.body.prepend(field);
        field.focus();
        return document.activeElement === field;)");
    ASSERT_TRUE(focused && *focused == true);
    const auto field_menu = context_menu_of(app, "main");
    EXPECT_NE(std::ranges::find(field_menu, "Paste"), field_menu.end()) << testing::PrintToString(field_menu);
    RecordProperty("fieldMenu", testing::PrintToString(field_menu));
    // A link, in the window that has the keyboard (both windows' menus go through the same filter): a window the
    // display server has not made active opens no menu from the keyboard.
    const auto link_focused = app.run("main", R"(
        const link = document.createElement('a');
        link.href = 'https://localhost:8443/lumetras';
        link.textContent = 'Lumetras';
        document.body.prepend(link);
        link.focus();
        return document.activeElement === link;)");
    ASSERT_TRUE(link_focused && *link_focused == true);
    const auto link_menu = context_menu_of(app, "main");
    EXPECT_NE(std::ranges::find(link_menu, "Copy Link Location"), link_menu.end()) << testing::PrintToString(link_menu);
    for (const auto* labels : {&field_menu, &link_menu}) {
        for (const char* browser_item : {"Back", "Forward", "Stop", "Reload", "Open Link in New Window",
                                         "Download Linked File", "Save Image As", "Open Image in New Window"}) {
            EXPECT_EQ(std::ranges::find(*labels, browser_item), labels->end())
                << browser_item << " in " << testing::PrintToString(*labels);
        }
    }
}

// The local window says where the user is: its title follows the page's, and falls back to its own; both windows
// carry the application's icon from the application itself.
TEST_F(WindowBehaviour, TheLocalWindowTakesItsPagesTitleAndBothCarryTheIcon) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", packaged_page_ready));
    // The page names the view it opens on.
    EXPECT_TRUE(app.wait_for_window("main", "the opening view's title",
                                    [](const Json& w) { return w["title"] == "Explore — Lumetra Local Tools"; }));
    (void)app.run("main", "document.title = 'Methods — Lumetra Local Tools'; return true;");
    EXPECT_TRUE(app.wait_for_window("main", "the page's title",
                                    [](const Json& w) { return w["title"] == "Methods — Lumetra Local Tools"; }));
    (void)app.run("main", "document.title = ''; return true;");
    EXPECT_TRUE(app.wait_for_window("main", "the window's own title",
                                    [](const Json& w) { return w["title"] == "Lumetra Local Tools"; }));
    EXPECT_EQ(app.window("workspace")["title"], "Lumetra");
    EXPECT_EQ(app.window("main")["hasIcon"], true);
    EXPECT_EQ(app.window("workspace")["hasIcon"], true);
}

// At scale 2 the virtual screen (1920 by 1200) is 960 by 600: both windows open within it, whatever their usual
// size.
TEST_F(WindowBehaviour, WindowsOpenWithinTheScreenAtScaleTwo) {
    ::setenv("GDK_SCALE", "2", 1);
    DesktopApp app({"--workbench"});
    ::unsetenv("GDK_SCALE");
    ASSERT_TRUE(app.wait_until("main", packaged_page_ready));
    for (const char* label : {"main", "workspace"}) {
        const Json window = app.window(label);
        EXPECT_LE(window["width"].get<int>(), 960) << label;
        EXPECT_LE(window["height"].get<int>(), 600) << label;
    }
}

// Both windows follow the desktop's dark preference: a page that offers a dark style (the local one does; the hosted
// pages may) is told the desktop prefers dark.
TEST_F(WindowBehaviour, BothWindowsFollowTheDesktopsDarkPreference) {
    ::setenv("GTK_THEME", "Adwaita:dark", 1);
    DesktopApp app({"--workbench"});
    ::unsetenv("GTK_THEME");
    ASSERT_TRUE(app.wait_until("main", packaged_page_ready));
    app.choose_menu_item("workspace-home");
    ASSERT_TRUE(app.page("workspace").wait("loadedAt", "/login"));
    for (const char* label : {"main", "workspace"}) {
        const auto dark = app.run(label, "return matchMedia('(prefers-color-scheme: dark)').matches;");
        EXPECT_TRUE(dark && *dark == true) << label;
    }
}

}  // namespace
}  // namespace lumetra
