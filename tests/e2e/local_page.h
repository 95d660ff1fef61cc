#pragma once

// What the end-to-end tests share about the local window's page: when it counts as connected, the finders every
// page script starts with, and fixtures that start each test with or without the sample session saved.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>

#include "e2e/desktop_app.h"
#include "support/devservice.h"

namespace lumetra::test {

// Signed in, with nothing on the status line.
inline constexpr std::string_view connected =
    "document.getElementById('disconnect') && "
    "!document.getElementById('disconnect').hidden && "
    "document.getElementById('status').textContent === ''";

// A button by its text (a card by its bold label), a form control by its accessible or visible label, the texts
// of the elements a selector matches, and filling a control as typing would.
inline constexpr std::string_view page_finders = R"(
    const button = (text) => [...document.querySelectorAll('button')].find((b) =>
        !b.closest('[hidden]') && (b.textContent === text || b.querySelector('strong')?.textContent === text));
    const control = (name) => document.querySelector(`[aria-label="${name}"]`) ??
        [...document.querySelectorAll('label')].find((l) => l.firstChild?.textContent === name)
            ?.querySelector('input, textarea, select');
    const texts = (selector) => [...document.querySelectorAll(selector)].map((e) => e.textContent);
    const fill = (name, value) => {
        const field = control(name);
        field.value = value;
        field.dispatchEvent(new Event('input', { bubbles: true }));
        field.dispatchEvent(new Event('change', { bubbles: true }));
    };
)";

// Calls a command through the main window's bridge: its answer as JSON text, or "error: " and its message.
inline std::string invoke(DesktopApp& app, std::string_view command) {
    auto value = app.run("main", "try { return JSON.stringify(await window.lumetraBridge.invoke('" +
                                     std::string(command) + "', {})); } catch (e) { return 'error: ' + e; }");
    return value && value->is_string() ? value->get<std::string>() : "(no answer)";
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

// Signed in, driving the local window's page through the finders.
class LocalPageTest : public ServiceTest {
protected:
    LocalPageTest() : ServiceTest(true) {}

    // Runs `body` with the finders in the main page; a script error fails the test.
    static Json page(DesktopApp& app, std::string_view body) {
        auto value = app.run("main", std::string(page_finders) + std::string(body));
        EXPECT_TRUE(value) << value.error();
        return value ? *value : Json();
    }
    static ::testing::AssertionResult wait(DesktopApp& app, std::string_view condition,
                                           std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return app.wait_until(
            "main", "(() => {" + std::string(page_finders) + "return " + std::string(condition) + ";})()", limit);
    }
    // Presses the enabled button with this text (or card with this label).
    static void press(DesktopApp& app, std::string_view text) {
        ASSERT_EQ(page(app, "const b = button(" + Json(text).dump() +
                                "); if (!b || b.disabled) return false; b.click(); return true;"),
                  true)
            << text;
    }
    static std::string text_of(DesktopApp& app, std::string_view selector) {
        const Json text = page(app, "return document.querySelector(" + Json(selector).dump() + ")?.textContent ?? '';");
        return text.is_string() ? text.get<std::string>() : std::string();
    }
};

}  // namespace lumetra::test
