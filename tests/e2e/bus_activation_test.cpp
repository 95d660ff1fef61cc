// A notification clicked after the user quit Lumetra: the desktop asks the session bus for the application's
// action, the bus starts the application from its entry (as the package installs one) and the application opens
// the execution the notification named. The entry here runs the test build in the test's session.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/build_settings.h"
#include "e2e/local_page.h"
#include "support/samples.h"

namespace lumetra {
namespace {

using test::DesktopApp;

// The research space of the drift execution in the sample workspace.
constexpr std::string_view drift_space = "5d1e7a2c-9b64-4f0e-8c37-2a91f0d6b4e3";

// What the desktop's notification service sends for a click: the action and its target, on the application's
// object, answered once the application has run it.
::testing::AssertionResult click_through_bus(std::string_view space, std::string_view execution) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return ::testing::AssertionFailure() << "no session bus";
    }
    const std::string object = "/" + [] {
        std::string path(build::bundle_id);
        for (char& c : path) {
            c = c == '.' ? '/' : c;
        }
        return path;
    }();
    GVariantBuilder target;
    g_variant_builder_init(&target, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&target, "v",
                          g_variant_new("(ss)", std::string(space).c_str(), std::string(execution).c_str()));
    GError* error = nullptr;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, build::bundle_id, object.c_str(), "org.freedesktop.Application",
                                    "ActivateAction", g_variant_new("(sava{sv})", "open-lumetra", &target, nullptr),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 30'000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        ::testing::AssertionResult failure = ::testing::AssertionFailure()
                                             << "ActivateAction on " << build::bundle_id << ": " << error->message;
        g_error_free(error);
        return failure;
    }
    g_variant_unref(reply);
    return ::testing::AssertionSuccess();
}

class BusActivation : public test::ServiceTest {
protected:
    BusActivation() : ServiceTest(true) {}
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(entry_, ignored);
        ServiceTest::TearDown();
    }
    std::filesystem::path entry_;
};

TEST_F(BusActivation, ANotificationClickedAfterQuittingStartsLumetraOnItsExecution) {
    const auto home = DesktopApp::new_home();
    {
        DesktopApp first({}, "", home);
        first.keep_home();
        ASSERT_TRUE(first.wait_for_url("workspace", [](const std::string& url) { return url.ends_with("/lumetras"); }));
        ASSERT_EQ(first.quit_and_wait(), 0);
    }
    entry_ = DesktopApp::bus_entry(home);
    ASSERT_FALSE(entry_.empty()) << "the session bus reads no folder of the test's (LUMETRA_SESSION_SERVICES)";

    ASSERT_TRUE(click_through_bus(drift_space, test::drift_id));
    DesktopApp app(DesktopApp::StartedByBus{}, home);
    ASSERT_TRUE(app.wait_for_url("workspace", [](const std::string& url) {
        return url.ends_with("/lumetras?space=" + std::string(drift_space) +
                             "&execution=" + std::string(test::drift_id));
    }));
    EXPECT_TRUE(app.wait_for_window("workspace", "shown", [](const Json& w) { return w.value("visible", false); }));
}

}  // namespace
}  // namespace lumetra
