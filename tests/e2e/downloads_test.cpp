// Where the real application saves: the download folder the user configured, else ~/Downloads as browsers do, and
// never the home folder itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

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
            try {
                return await window.lumetraBridge.invoke('save_image', { name: )" +
                                          Json(name).dump() + R"(, base64 });
            } catch (e) {
                return 'error: ' + e;
            })");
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

}  // namespace
}  // namespace lumetra
