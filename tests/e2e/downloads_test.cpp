// Where the real application saves: the download folder the user configured, else ~/Downloads as browsers do, and
// never the home folder itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "broker/arguments.h"
#include "e2e/local_page.h"

namespace lumetra {
namespace {

using test::DesktopApp;

constexpr std::string_view run_id = "5d0c2a4e-8b1f-4c3d-9e7a-0123456789ab";

class DownloadsFolder : public test::ServiceTest {
protected:
    // Saves a PNG the page draws under `<run_id>-<number>.png`: the saved name, or "error: " and the message.
    static std::string save_image(DesktopApp& app, char number) {
        const std::string name = std::string(run_id) + "-" + number + ".png";
        auto answer = app.run("main", R"(
            const canvas = document.createElement('canvas');
            canvas.width = 3;
            canvas.height = 2;
            canvas.getContext('2d').fillRect(0, 0, 1, 1);
            const base64 = canvas.toDataURL('image/png').slice('data:image/png;base64,'.length);
            const answer = await window.lumetraBridge.call('save_image', { name: )" +
                                          Json(name).dump() + R"(, base64 });
            return 'error' in answer ? 'error: ' + answer.error : answer.ok;)");
        return answer && answer->is_string() ? answer->get<std::string>() : "(no answer)";
    }

    // The PNG files directly in `folder`.
    static std::vector<std::string> images_in(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.path().extension() == ".png") {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }
};

TEST_F(DownloadsFolder, TheConfiguredFolderElseDownloadsInTheHomeFolderNeverTheHomeFolderItself) {
    struct Case {
        const char* what;
        std::optional<std::string> user_dirs;  // the content of user-dirs.dirs, when there is one
        std::string first;                     // where the first save lands
        std::optional<std::string> second;     // where a save lands once that folder is gone, if anywhere
    };
    const Case cases[] = {
        {"no user-dirs.dirs, as without xdg-user-dirs", std::nullopt, "Downloads", std::nullopt},
        {"a folder of the user's own", "XDG_DOWNLOAD_DIR=\"$HOME/Saved files\"\n", "Saved files", "Downloads"},
        {"the download folder turned off", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", "Downloads", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto home = DesktopApp::new_home();
        std::filesystem::create_directories(home / "config");
        std::filesystem::create_directories(home / c.first);
        if (c.user_dirs) {
            std::ofstream(home / "config" / "user-dirs.dirs") << *c.user_dirs;
        }
        DesktopApp app({"--workbench"}, "", home);
        ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));

        const std::string first_name = std::string(run_id) + "-1.png";
        EXPECT_EQ(save_image(app, '1'), first_name);
        EXPECT_EQ(images_in(home / c.first), std::vector<std::string>{first_name});
        std::ifstream saved(home / c.first / first_name, std::ios::binary);
        EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(saved), {}).starts_with("\x89PNG\r\n\x1a\n"));

        // The folder is looked up at each save.
        std::filesystem::remove_all(home / c.first);
        const std::string second_name = std::string(run_id) + "-2.png";
        if (c.second) {
            EXPECT_EQ(save_image(app, '2'), second_name);
            EXPECT_EQ(images_in(home / *c.second), std::vector<std::string>{second_name});
        } else {
            EXPECT_EQ(save_image(app, '2'), "error: Downloads folder unavailable.");
            EXPECT_FALSE(std::filesystem::exists(home / "Downloads"));  // not made either
        }
        EXPECT_TRUE(images_in(home).empty());
    }
}

// The hosted Lumetras page's "PDF report" link saves through the application, as "Save report PDF" does: the same
// name in the same folder, a line in the page saying where it went, and never a download of the page's own. The
// workspace window reads the snapshot itself when the local window has not.
TEST_F(DownloadsFolder, TheHostedReportLinkSavesThroughTheApplication) {
    DesktopApp::save_session(test::dev_token);
    const auto home = DesktopApp::new_home();
    std::filesystem::create_directories(home / "Downloads");
    DesktopApp app({}, "", home);
    test::Page workspace = app.page("workspace");
    ASSERT_TRUE(workspace.wait("catalogueShown"));
    const Json link = workspace.call("attribute", "article.job a.report", "href");
    ASSERT_TRUE(link.is_string()) << "no report link on the hosted page";
    const std::string path = link.get<std::string>();
    ASSERT_TRUE(path.starts_with("/files/")) << path;
    const std::string id = path.substr(7, path.find('/', 7) - 7);
    const std::string name = "Lumetra-" + id + ".pdf";
    const std::string page = app.window("workspace").value("url", "");

    ASSERT_TRUE(workspace.check("click", "article.job a.report"));
    ASSERT_TRUE(DesktopApp::wait_for_file(home / "Downloads" / name));
    EXPECT_TRUE(workspace.wait_for("Saved " + name + " in Downloads.", "text", "#lumetra-desktop-notice"));
    EXPECT_EQ(workspace.call("attribute", "#lumetra-desktop-notice", "role"), "status");
    EXPECT_EQ(app.window("workspace").value("url", ""), page) << "the page went on to the report";
    std::ifstream saved(home / "Downloads" / name, std::ios::binary);
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(saved), {}).starts_with("%PDF-"));

    // A second press keeps the first file and says why, as the local window's button does.
    ASSERT_TRUE(workspace.check("click", "article.job a.report"));
    EXPECT_TRUE(workspace.wait_for("Could not save a new PDF in Downloads. Check for an existing file.", "text",
                                   "#lumetra-desktop-notice"));
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(home / "Downloads")) {
        ++files;
    }
    EXPECT_EQ(files, 1U);
    EXPECT_EQ(app.quit_and_wait(), 0);
    std::filesystem::remove_all(home);
}

// A saved file opens with the desktop's program for it, or its folder opens, through the same launcher as links
// when no file manager answers on the bus (none does in this session).
TEST_F(DownloadsFolder, ASavedFileOpensOrShowsItsFolderThroughTheLauncher) {
    const auto home = DesktopApp::new_home();
    std::filesystem::create_directories(home / "Downloads");
    DesktopApp app({"--workbench"}, "", home);
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    const std::string name = std::string(run_id) + "-1.png";
    ASSERT_EQ(save_image(app, '1'), name);
    const auto show = [&](const std::string& file, const std::string& how) {
        return app.page("main").call("invoke", "show_saved_file", Json{{"name", file}, {"how", how}});
    };
    EXPECT_EQ(show(name, "open"), "null");
    EXPECT_EQ(show(name, "folder"), "null");
    EXPECT_EQ(show("../" + name, "open"), "error: " + invalid_argument("show_saved_file", "name"));
    ASSERT_TRUE(DesktopApp::wait_for("both addresses at the launcher", [&] {
        std::ifstream in(home / "test-browser-links");
        return std::count(std::istreambuf_iterator<char>(in), {}, '\n') == 2;
    }));
    std::ifstream in(home / "test-browser-links");
    std::vector<std::string> links;
    for (std::string line; std::getline(in, line);) {
        links.push_back(line);
    }
    const std::string folder = "file://" + (home / "Downloads").string();
    EXPECT_EQ(links, (std::vector<std::string>{folder + "/" + name, folder}));
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace lumetra
