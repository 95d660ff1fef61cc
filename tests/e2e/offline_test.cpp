// The last workspace, readable when the service cannot be reached: a visit leaves its snapshot and the replies it
// opened in the data folder, the next start with the service out of reach shows them read-only until the service
// answers again, and a disconnect leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/build_settings.h"
#include "e2e/local_page.h"
#include "support/samples.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using test::DesktopApp;
using test::drift_title;

constexpr std::string_view workspace_file = "offline-workspace.json";
constexpr std::string_view replies_file = "offline-replies.json";
constexpr std::string_view drift_reply_part = "The drift is most likely moisture uptake";
constexpr std::string_view needs_lumetra = "Available again once Lumetra can be reached.";

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned mode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777U : 0U;
}

// The title of the button with this text in the main window's page, or null.
Json button_title(DesktopApp& app, std::string_view text) {
    auto title = app.run("main", "const b = [...document.querySelectorAll('button')].find((e) => e.textContent === " +
                                     to_text(Json(text)) + "); return b ? [b.disabled, b.title] : null;");
    return title ? *title : Json("error: " + title.error().text);
}

class Offline : public test::LocalPageTest {};

TEST_F(Offline, TheLastWorkspaceReadsOfflineAndADisconnectLeavesNothing) {
    const fs::path home = DesktopApp::new_home();
    const fs::path data = home / "data" / build::bundle_id;
    {
        // A first visit: the collection and one captured reply read.
        DesktopApp app({"--workbench"}, "", home);
        app.keep_home();
        test::Page main = app.page("main");
        ASSERT_TRUE(main.wait("signedIn"));
        ASSERT_NO_FATAL_FAILURE(test::open_execution(main, drift_title));
        ASSERT_TRUE(main.wait("hasText", "#detail h2", "Captured reply")) << main.text("#detail");
        ASSERT_TRUE(DesktopApp::wait_for_file(data / replies_file));
        EXPECT_EQ(app.quit_and_wait(), 0);
    }
    for (const auto name : {workspace_file, replies_file}) {
        EXPECT_EQ(mode_of(data / name), 0600U) << name;
        EXPECT_EQ(read_file(data / name).find(test::dev_token), std::string::npos) << name << " holds the token";
    }
    const auto kept = parse_json(read_file(data / workspace_file));
    ASSERT_TRUE(kept && kept->contains("readAt"));

    // The service stops answering: every connection to the snapshot and the live feed ends before a reply.
    for (const auto path : {test::view_path, test::feed_path}) {
        service.fault({{"path", std::string(path)}, {"bodySize", 10}, {"dropAfterBytes", 0}});
    }
    DesktopApp app({"--workbench"}, "", home);
    test::Page main = app.page("main");
    // The time is the read's, in the page's locale.
    auto time = app.run("main", "return new Date(" + to_text((*kept)["readAt"]) +
                                    ").toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });");
    ASSERT_TRUE(time && time->is_string());
    const std::string line = "Offline \u2014 showing your Lumetras as of " + time->get<std::string>() + ".";
    ASSERT_TRUE(main.wait_for(line, "text", "#status")) << main.text("#status");

    ASSERT_NO_FATAL_FAILURE(test::open_execution(main, drift_title));
    ASSERT_TRUE(main.wait("hasText", "#detail h2", "Captured reply")) << main.text("#detail");
    EXPECT_NE(main.text("#detail").find(drift_reply_part), std::string::npos);
    EXPECT_EQ(button_title(app, "Save report PDF"), Json::array({true, needs_lumetra}));
    EXPECT_EQ(button_title(app, "Explore the next move"), Json::array({true, needs_lumetra}));
    EXPECT_EQ(button_title(app, "Refresh"), Json::array({true, needs_lumetra}));
    EXPECT_EQ(main.call("attribute", "#governor", "title"), needs_lumetra);
    EXPECT_EQ(main.text("#status"), line);
    fs::create_directories("/tmp/lumetra-screens");
    EXPECT_TRUE(app.snapshot("main", "/tmp/lumetra-screens/offline-workspace.png"));

    // The service answers again: the page goes live by itself, with what needs the service on again.
    service.reset();
    ASSERT_TRUE(main.wait("signedIn")) << main.text("#status");
    ASSERT_TRUE(main.wait("buttonEnabled", "Refresh"));
    EXPECT_EQ(main.call("attribute", "#governor", "title"), nullptr);

    // A disconnect deletes what was kept; offline there is then nothing to show.
    ASSERT_TRUE(main.check("click", "#disconnect"));
    ASSERT_TRUE(main.check("click", "#confirm-disconnect"));
    ASSERT_TRUE(DesktopApp::wait_for("the kept files deleted", [&] {
        return !fs::exists(data / workspace_file) && !fs::exists(data / replies_file);
    }));
    EXPECT_EQ(test::invoke(app, "offline_workspace"), "null");
    EXPECT_EQ(main.call("bodyIncludes", drift_title), false);
    EXPECT_EQ(app.quit_and_wait(), 0);
    std::error_code ignored;
    fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace lumetra
