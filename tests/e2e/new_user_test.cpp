// The local window as a new user meets it: what an action says stays beside its control and leaves with its
// view, Disconnect asks first, captured replies read as documents, and every view fits the window from 800×600
// to 1600×1000, light and dark and at scale 2. The views' screenshots go to the build folder's screenshots/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "e2e/local_page.h"

namespace lumetra {
namespace {

using test::DesktopApp;
using test::drift_title;

// The execution of the cold-chain space whose reply holds a table.
constexpr std::string_view recalibrate_id = "8c04d6b1e97a2f35";

// Sets an environment variable for the application started while it lives, and puts the old value back.
class ScopedEnv {
public:
    // Remembers the value found now, so nested or repeated use of one name unwinds correctly only
    // if the objects end in reverse order, as locals in one scope do.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The text is copied into a string because the pointer from getenv may no longer hold the
        // old value once setenv has run.
        if (const char* old = std::getenv(name); old != nullptr)
            old_ = old;
        // A null value changes nothing: the variable keeps whatever the test run inherited, which
        // is how a Look leaves the theme or scale alone.
        if (value != nullptr)
            ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        // An empty optional means the variable was not set before, so it is removed; a variable
        // that was set but empty is put back as empty.
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would put the old value back a second time, possibly over a later change.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object; the callers here pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

class NewUser : public test::LocalPageTest {};

TEST_F(NewUser, ASavesMessageStaysBesideItsButtonAndLeavesWithTheView) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    ASSERT_NO_FATAL_FAILURE(test::save_report(main, drift_title));
    const std::string saved = "Saved Lumetra-" + std::string(test::drift_id) + ".pdf in Downloads.";
    ASSERT_TRUE(main.wait_for(saved, "resultBeside", "Save report PDF"));
    // The page's shared status line stays empty: the message is shown beside the button alone.
    EXPECT_EQ(main.text("#status"), "");

    for (const char* view : {"#explore", "#governor", "#private-room"}) {
        ASSERT_TRUE(main.check("click", view));
        EXPECT_EQ(main.call("bodyIncludes", saved), false) << view;
        EXPECT_EQ(main.text("#status"), "") << view;
    }
    // Coming back to the same execution must show the button with no result beside it, so the
    // earlier message was dropped and not merely hidden.
    ASSERT_NO_FATAL_FAILURE(test::open_execution(main, drift_title));
    ASSERT_TRUE(main.wait("buttonEnabled", "Save report PDF"));
    EXPECT_EQ(main.call("resultBeside", "Save report PDF"), "");
}

TEST_F(NewUser, DisconnectAsksFirstAndCancelLeavesEverythingAsItWas) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    test::Page workspace = app.page("workspace");
    ASSERT_TRUE(main.wait("signedIn"));
    ASSERT_TRUE(workspace.wait("catalogueShown"));

    ASSERT_TRUE(main.check("press", "Disconnect"));
    // An open dialog carries the attribute with an empty value, so "" means open here, while null
    // after the cancel means the attribute is gone.
    ASSERT_TRUE(main.wait_for("", "attribute", "#disconnect-dialog", "open"));
    ASSERT_TRUE(main.check("click", "#cancel-disconnect"));
    EXPECT_EQ(main.call("attribute", "#disconnect-dialog", "open"), nullptr);
    // The session is asked for on both sides, through the bridge and in the page, since a cancel
    // must leave each of them signed in.
    EXPECT_EQ(invoke(app, "workspace_session_ready"), "true");
    EXPECT_TRUE(main.call("signedIn").get<bool>());

    ASSERT_TRUE(main.check("press", "Disconnect"));
    ASSERT_TRUE(main.check("click", "#confirm-disconnect"));
    // The hidden button marks the disconnect as done in the page; the saved session is read only
    // after that.
    ASSERT_TRUE(main.wait_for(true, "hidden", "#disconnect"));
    EXPECT_EQ(DesktopApp::saved_session(), "");
    EXPECT_TRUE(workspace.wait_for("/login", "location", "pathname"));
}

TEST_F(NewUser, ACapturedReplyShowsItsHeadingsAndTableAsElements) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    ASSERT_NO_FATAL_FAILURE(test::open_execution(main, drift_title));
    ASSERT_TRUE(main.wait("exists", "#detail .captured-reply h2")) << main.text("#detail");
    ASSERT_TRUE(main.check("fill", "Execution ", std::string(recalibrate_id)));
    // Waits for the table and not for a heading: the reply opened before already has an h2, so a
    // heading would not prove that the second reply has replaced it.
    ASSERT_TRUE(main.wait("exists", "#detail .captured-reply table")) << main.text("#detail");

    EXPECT_EQ(main.text("#detail .captured-reply h2"), "Recommendation");
    const Json tags = main.call("tagsUnder", "#detail .captured-reply");
    for (const char* tag : {"H2", "P", "TABLE", "TH", "TD", "UL", "LI"}) {
        EXPECT_NE(std::find(tags.begin(), tags.end(), tag), tags.end()) << tag << " in " << tags;
    }
    // The Markdown source marks must not appear as text, which would mean that the reply was shown
    // raw beside or instead of its elements.
    EXPECT_EQ(main.call("bodyIncludes", "## Recommendation"), false);
    EXPECT_EQ(main.call("bodyIncludes", "|---|"), false);
    EXPECT_EQ(main.call("bodyIncludes", "lumetra-next-actions"), false);  // the block stays taken apart
    EXPECT_EQ(main.call("texts", "#detail .captured-reply th").size(), 5u);
}

// How the views are seen: the desktop's theme and scale the application starts with.
struct Look {
    // Ends the screenshot's file name and also names the test instance, so it must be unique and
    // hold only characters GoogleTest accepts there.
    const char* name;
    const char* theme;  // GTK_THEME, or null for the default
    const char* scale;  // GDK_SCALE, or null for 1
    // What the page's prefers-color-scheme query is expected to answer under this theme.
    bool dark;
};

struct Size {
    int width;
    int height;
    bool screenshot;
};

// Builds names such as "explore-800x600-light.png", so no look, size or view overwrites another's
// picture; creating the folder again does no harm when it exists.
std::filesystem::path screenshot_path(const Look& look, const Size& size, std::string_view view) {
    const std::filesystem::path folder = LUMETRA_SCREENSHOT_DIR;
    std::filesystem::create_directories(folder);
    return folder / (std::string(view) + "-" + std::to_string(size.width) + "x" + std::to_string(size.height) + "-" +
                     look.name + ".png");
}

// A view as the sidebar opens it, and what shows once it is drawn.
struct ViewVisit {
    const char* name;
    const char* button;
    // A selector that matches only once the view has its content; measuring waits for it, as an
    // empty view would fit any window.
    const char* drawn;
};

constexpr ViewVisit visits[] = {
    {"lumetras", "#research", "#collection .research-card"}, {"explore", "#explore", "#matrix h1"},
    {"methods", "#methods", "#method-catalogue button"},     {"business", "#business", "#detail .business-tasks p"},
    {"private-room", "#private-room", "#crew-rooms h1"},     {"governor", "#governor", "#governor-panel h1"},
};

class Layouts : public test::LocalPageTest, public ::testing::WithParamInterface<Look> {};

TEST_P(Layouts, EveryViewFitsTheWindowWithNothingScrollingSideways) {
    const Look& look = GetParam();
    // Both variables are set before the application starts and declared before it, so it is
    // destroyed first and the old values come back afterwards.
    ScopedEnv theme("GTK_THEME", look.theme);
    ScopedEnv scale("GDK_SCALE", look.scale);
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    EXPECT_EQ(*app.run("main", "return matchMedia('(prefers-color-scheme: dark)').matches;"), look.dark);

    // With a scale set only the smallest window is tried. Each pictured size gives seven
    // screenshots, six visits and the open execution: 14 for light, 14 for dark and 7 for scale2.
    const std::vector<Size> sizes = look.scale == nullptr
                                        ? std::vector<Size>{{800, 600, true}, {1024, 768, false}, {1600, 1000, true}}
                                        : std::vector<Size>{{800, 600, true}};
    for (const Size& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        app.resize("main", size.width, size.height);
        // The height reported is the page's, below the menu bar.
        ASSERT_TRUE(app.wait_for_window("main", "the window at its new width", [&](const Json& w) {
            return w["width"] == size.width;
        })) << app.window("main");
        // The window's new width does not prove that the page was laid out again, so the page is
        // asked too; clientWidth leaves out a vertical scrollbar and may be smaller than the
        // window.
        ASSERT_TRUE(app.wait_until("main", "document.documentElement.clientWidth <= " + std::to_string(size.width)));

        // Uses EXPECT, so one view that is too wide is reported with its measurements and the
        // remaining views are still checked.
        auto fits = [&](std::string_view view) {
            const Json measured = main.call("widerThanWindow");
            EXPECT_EQ(measured["pageScrolls"], false) << view << ": " << measured;
            EXPECT_EQ(measured["wide"], Json::array()) << view << ": " << measured;
            if (size.screenshot) {
                EXPECT_TRUE(app.snapshot("main", screenshot_path(look, size, view)));
            }
        };
        for (const ViewVisit& visit : visits) {
            ASSERT_TRUE(main.check("click", visit.button)) << visit.name;
            ASSERT_TRUE(main.wait("exists", visit.drawn)) << visit.name;
            fits(visit.name);
        }
        // The open execution is no sidebar view of its own, so it is reached through its card and
        // measured apart from the visits.
        ASSERT_NO_FATAL_FAILURE(test::open_execution(main, drift_title));
        ASSERT_TRUE(main.wait("exists", "#detail .captured-reply")) << main.text("#detail");
        fits("lumetras-detail");
    }
}

// The last argument names each instance after its look, so a failure reads "dark" instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Looks, Layouts,
                         ::testing::Values(Look{"light", nullptr, nullptr, false},
                                           Look{"dark", "Adwaita:dark", nullptr, true},
                                           Look{"scale2", nullptr, "2", false}),
                         [](const ::testing::TestParamInfo<Look>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumetra
