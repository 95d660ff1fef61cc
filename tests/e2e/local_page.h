#pragma once

// What the end-to-end tests share about the local window's page: a command through its bridge, and fixtures that
// start each test with or without the sample session saved. The page is asked through the helpers of
// tests/support/page.js (DesktopApp::page).
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "e2e/desktop_app.h"
#include "support/devservice.h"

namespace lumetra::test {

// Calls a command through the main window's bridge: its answer as JSON text, or "error: " and its message.
inline std::string invoke(DesktopApp& app, std::string_view command) {
    // Not a helper call: a poll may ask while the page is being replaced, and that is no failure.
    auto value = app.page("main").run("return await lumetraTest.invoke(" + to_text(Json(command)) + ");");
    return value && value->is_string() ? value->get<std::string>() : "(no answer)";
}

// Explore's image commission described and reviewed, ready to send.
inline void review_image_commission(Page& main) {
    ASSERT_TRUE(main.wait("hasButton", "Image Commission"));
    ASSERT_TRUE(main.check("press", "Image Commission"));
    ASSERT_TRUE(main.wait("hasControl", "Describe the image"));
    ASSERT_TRUE(main.check("fill", "Describe the image", "A reefer trailer at dawn"));
    ASSERT_TRUE(main.check("press", "Review image commission"));
    ASSERT_TRUE(main.wait("hasButton", "Send image commission")) << main.text("#matrix");
}

// Opens the execution with this title from the overview, as a user picks its card.
inline void open_execution(Page& main, std::string_view title) {
    ASSERT_TRUE(main.check("click", "#research"));
    ASSERT_TRUE(main.wait("hasCard", title));
    ASSERT_TRUE(main.check("openCard", title));
}

// Opens the execution with this title and presses "Save report PDF" once it can be pressed.
inline void save_report(Page& main, std::string_view title) {
    ASSERT_NO_FATAL_FAILURE(open_execution(main, title));
    ASSERT_TRUE(main.wait("buttonEnabled", "Save report PDF"));
    ASSERT_TRUE(main.check("press", "Save report PDF"));
}

// Each test starts from a fresh development service; `signed_in` saves the sample session before it.
class ServiceTest : public ::testing::Test {
protected:
    explicit ServiceTest(bool signed_in = false) : signed_in_(signed_in) {}
    DevService& service = DevService::shared();

    void SetUp() override {
        service.reset();
        if (signed_in_) {
            DesktopApp::save_session(dev_token);
        } else {
            DesktopApp::forget_session();
        }
    }
    void TearDown() override { DesktopApp::forget_session(); }

private:
    bool signed_in_;
};

// Signed in, driving the local window's page.
class LocalPageTest : public ServiceTest {
protected:
    LocalPageTest() : ServiceTest(true) {}
};

}  // namespace lumetra::test
