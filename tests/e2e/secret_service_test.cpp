// The Secret Service out of reach: not running, locked with no one to unlock it, locked behind an unlock prompt
// that waits for the user, or stopped while the application runs. Start-up, pairing and disconnect each give their
// own message or state and change nothing else, and nothing waits for the keyring but the step that needs it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "app/desktop.h"
#include "broker/session_store.h"
#include "common/build_settings.h"
#include "e2e/local_page.h"

namespace lumetra {
namespace {

using test::DesktopApp;
using test::dev_token;
using test::invoke;
using test::output_of;

constexpr std::string_view not_connected = "error: Connect your Lumetra workspace.";
constexpr std::string_view keyring_password = "bare-bus-keyring";
constexpr std::string_view secrets_name = "org.freedesktop.secrets";
// The keyring's own unlock dialog, which the bus starts on demand where it serves prompts.
constexpr std::string_view prompter_service = "/usr/share/dbus-1/services/org.gnome.keyring.SystemPrompter.service";

enum class Prompts { none, shown };

// A session bus that activates nothing, except the keyring's unlock dialog when asked to: no keyring starts on
// demand, and without the dialog a locked collection stays locked. While it lives, this process and the
// applications it starts use it.
class BareSessionBus {
public:
    explicit BareSessionBus(Prompts prompts = Prompts::none) {
        root_ = DesktopApp::new_home();
        std::filesystem::create_directories(root_ / "run");
        std::filesystem::permissions(root_ / "run", std::filesystem::perms::owner_all);
        std::string services;
        if (prompts == Prompts::shown && std::filesystem::exists(prompter_service)) {
            std::filesystem::create_directories(root_ / "services");
            std::filesystem::copy_file(prompter_service, root_ / "services" / "prompter.service");
            services = "<servicedir>" + (root_ / "services").string() + "</servicedir>";
        }
        std::ofstream(root_ / "bus.conf")
            << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)"
            << root_.string() << R"(</listen>
  )" << services
            << R"(
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
)";
        const std::string started = output_of("dbus-daemon --config-file='" + (root_ / "bus.conf").string() +
                                              "' --fork --print-address=1 --print-pid=1");
        const auto line_end = started.find('\n');
        if (line_end == std::string::npos) {
            throw std::runtime_error("the bare session bus did not start: " + started);
        }
        address_ = started.substr(0, line_end);
        bus_pid_ = std::stoi(started.substr(line_end + 1));
        if (const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
            previous_ = previous;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~BareSessionBus() {
        ::kill(bus_pid_, SIGTERM);  // the keyring ends with its bus
        if (previous_) {
            ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
        } else {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        std::error_code ignored;  // the bus may still be removing its socket
        std::filesystem::remove_all(root_, ignored);
    }
    BareSessionBus(const BareSessionBus&) = delete;
    BareSessionBus& operator=(const BareSessionBus&) = delete;

    // Starts a keyring of its own on this bus, unlocked, with an empty default collection.
    void start_keyring() {
        const std::string home = root_.string();
        ASSERT_EQ(std::system(("printf '%s' '" + std::string(keyring_password) + "' | env HOME='" + home +
                               "' XDG_DATA_HOME='" + home + "/data' XDG_RUNTIME_DIR='" + home +
                               "/run' gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null")
                                  .c_str()),
                  0);
        ASSERT_TRUE(wait_for_name(secrets_name, true));
    }
    void lock_keyring() {
        ASSERT_EQ(std::system("gdbus call --session --dest org.freedesktop.secrets --object-path "
                              "/org/freedesktop/secrets --method org.freedesktop.Secret.Service.Lock "
                              "\"['/org/freedesktop/secrets/aliases/default']\" >/dev/null"),
                  0);
    }
    // Ends the keyring as a crash or a logout of its daemon would.
    void stop_keyring() {
        const std::string answer = output_of(
            "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
            "org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets");
        // "(uint32 1234,)"
        constexpr std::string_view type = "uint32 ";
        const auto at = answer.find(type);
        ASSERT_NE(at, std::string::npos) << answer;
        const int pid = std::stoi(answer.substr(at + type.size()));
        ASSERT_GT(pid, 1) << answer;
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        ASSERT_TRUE(wait_for_name(secrets_name, false));
    }

    // Whether the keyring holds the saved session among its locked items (asked without unlocking anything).
    bool holds_locked_item() {
        const std::string answer = output_of(
            "gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
            "--method org.freedesktop.Secret.Service.SearchItems \"{'service': '" +
            std::string(build::bundle_id) + ".session', 'account': '" + std::string(build::service_origin) + "'}\"");
        // "([], [objectpath '/org/freedesktop/secrets/collection/login/1'])"
        return answer.find("], [objectpath ") != std::string::npos && answer.find("([objectpath") == std::string::npos;
    }

    // The keyring's unlock dialog is on screen.
    static ::testing::AssertionResult wait_for_prompt() {
        return DesktopApp::wait_for("the keyring's unlock dialog", [] { return !prompt_window().empty(); });
    }
    // Types the keyring's password into its unlock dialog, as the user would.
    static void answer_prompt() {
        const std::string window = prompt_window();
        ASSERT_FALSE(window.empty()) << "no unlock dialog is shown";
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + window + " type --delay 10 '" +
                               std::string(keyring_password) + "' && xdotool key Return")
                                  .c_str()),
                  0);
    }

private:
    static std::string prompt_window() {
        const std::string found = output_of("xdotool search --onlyvisible --name '^Unlock' 2>/dev/null");
        return found.substr(0, found.find('\n'));
    }

    static ::testing::AssertionResult wait_for_name(std::string_view name, bool owned) {
        const std::string command =
            "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus --method "
            "org.freedesktop.DBus.NameHasOwner " +
            std::string(name);
        for (int attempt = 0; attempt < 200; ++attempt) {
            if (output_of(command).find(owned ? "true" : "false") != std::string::npos) {
                return ::testing::AssertionSuccess();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a poll of the bus, not a synchronisation
        }
        return ::testing::AssertionFailure()
               << "waited 10 s for " << name << (owned ? " to join" : " to leave") << " the bus";
    }

    std::filesystem::path root_;
    std::string address_;
    int bus_pid_ = -1;
    std::optional<std::string> previous_;
};

// What the application itself wrote, without the toolkit's log lines (this bus has no accessibility bus, which
// GTK and WebKit each remark on).
std::string own_lines(const std::string& output) {
    std::string own;
    std::size_t start = 0;
    while (start < output.size()) {
        const auto end = std::min(output.find('\n', start), output.size());
        const std::string_view line(output.data() + start, end - start);
        if (!line.empty() && !line.starts_with("(") && !line.starts_with("** (")) {
            own.append(line).append("\n");
        }
        start = end + 1;
    }
    return own;
}

// Started with the saved session readable: both windows signed in with it.
void expect_signed_in_from_the_keyring(DesktopApp& app) {
    ASSERT_TRUE(app.page("workspace").wait("loadedAt", "/lumetras")) << app.window("workspace");
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    ASSERT_EQ(invoke(app, "workspace_session_ready"), "true");
}

enum class Store { absent, locked };

std::string name_of(Store store) {
    return store == Store::absent ? "no Secret Service" : "a locked keyring";
}

class SecretServiceOutOfReach : public ::testing::TestWithParam<Store> {
protected:
    test::DevService& service = test::DevService::shared();
    BareSessionBus bus;

    void SetUp() override {
        service.reset();
        if (GetParam() == Store::locked) {
            // A saved session that nobody can unlock.
            bus.start_keyring();
            DesktopApp::save_session(dev_token);
            ASSERT_EQ(DesktopApp::saved_session(), dev_token);
            bus.lock_keyring();
            ASSERT_EQ(DesktopApp::saved_session(), "");
        }
    }
};

// Without any Secret Service the one line start-up says is that the session cannot be kept; a locked keyring
// that cannot ask for its password is as quiet as a missing item.
TEST_P(SecretServiceOutOfReach, StartUpIsSignedOutAndSaysOnlyWhyNoSessionIsKept) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    ASSERT_TRUE(app.page("workspace").wait("loadedAt", "/login")) << app.window("workspace");
    EXPECT_EQ(invoke(app, "snapshot"), not_connected);
    EXPECT_EQ(app.quit_and_wait(), 0);
    EXPECT_EQ(own_lines(app.output()), GetParam() == Store::absent ? std::string(no_secret_service) + "\n" : "");
}

TEST_P(SecretServiceOutOfReach, PairingFailsToSaveAndLeavesTheApplicationSignedOut) {
    DesktopApp app({"--pair-stdin", "--workbench"}, std::string(dev_token) + "\n");
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    const std::string output = app.output();
    const std::string failed = "Lumetra pairing failed: Could not save the Lumetra session in Keychain.\n";
    const std::string why = GetParam() == Store::absent ? std::string(no_secret_service) + "\n" : "";
    EXPECT_NE(output.find(failed + why), std::string::npos) << output;
    EXPECT_EQ(output.find("verified"), std::string::npos) << output;
    EXPECT_EQ(invoke(app, "snapshot"), not_connected);
    EXPECT_EQ(app.quit_and_wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, SecretServiceOutOfReach, ::testing::Values(Store::absent, Store::locked),
                         [](const auto& info) { return info.param == Store::absent ? "Absent" : "Locked"; });

// Signed in from a keyring that then locks or stops: the sign-out still happens in memory and in the hosted
// pages, and the failure to remove the saved item is said rather than hidden.
class DisconnectWithTheSecretServiceGone : public ::testing::TestWithParam<Store> {
protected:
    test::DevService& service = test::DevService::shared();
    BareSessionBus bus;

    void SetUp() override {
        service.reset();
        bus.start_keyring();
        DesktopApp::save_session(dev_token);
    }
};

TEST_P(DisconnectWithTheSecretServiceGone, SaysTheItemStaysAndSignsOutEverywhereElse) {
    DesktopApp app({"--workbench"});
    ASSERT_NO_FATAL_FAILURE(expect_signed_in_from_the_keyring(app));

    if (GetParam() == Store::locked) {
        bus.lock_keyring();
    } else {
        bus.stop_keyring();
    }
    // A keyring that stopped is no Secret Service at all: the message says so on a line of its own.
    const std::string why = GetParam() == Store::absent ? "\n" + std::string(no_secret_service) : "";
    EXPECT_EQ(invoke(app, "disconnect"), "error: Could not remove the saved session from Keychain." + why)
        << name_of(GetParam());
    if (GetParam() == Store::locked) {
        EXPECT_TRUE(bus.holds_locked_item()) << "the saved session is still in the locked keyring, as the message says";
    }
    EXPECT_EQ(invoke(app, "snapshot"), not_connected);
    app.page("workspace").start("go", "/lumetras");
    EXPECT_TRUE(app.page("workspace").wait_for("/login", "location", "pathname"));  // the cookie is gone too
    EXPECT_EQ(app.quit_and_wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, DisconnectWithTheSecretServiceGone, ::testing::Values(Store::absent, Store::locked),
                         [](const auto& info) { return info.param == Store::absent ? "Stopped" : "Locked"; });

// A locked keyring whose unlock dialog shows and waits for the user: start-up, later launches and the windows go
// on meanwhile, and the saved session is taken up or removed once the user answers.
class AnUnlockPrompt : public ::testing::Test {
protected:
    test::DevService& service = test::DevService::shared();
    BareSessionBus bus{Prompts::shown};

    void SetUp() override {
        if (!std::filesystem::exists(prompter_service)) {
            GTEST_SKIP() << "no keyring unlock dialog here (" << prompter_service << ")";
        }
        service.reset();
        bus.start_keyring();
        DesktopApp::save_session(dev_token);
    }
};

TEST_F(AnUnlockPrompt, LeavesStartUpSignedOutUntilAnsweredAndTheSessionIsThenAdopted) {
    bus.lock_keyring();
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    ASSERT_TRUE(bus.wait_for_prompt());
    EXPECT_EQ(invoke(app, "snapshot"), not_connected);
    // Signed out, the hidden workspace page goes on to the sign-in page; a navigation asked for before that page
    // has loaded would be dropped when it commits.
    ASSERT_TRUE(app.page("workspace").wait("loadedAt", "/login"));

    // A later launch is handed over at once, and the one waiting says what it waits for.
    const auto again = app.launch_again({"--business"});
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(own_lines(again.output), "");
    EXPECT_TRUE(
        app.wait_for_url("workspace", [](const std::string& url) { return url == "http://127.0.0.1:8780/business"; }));
    EXPECT_EQ(DesktopApp::running_processes(), 1);
    ASSERT_TRUE(DesktopApp::wait_for("the line about the unanswered read", [&app] {
        return app.output().find(app::saved_session_pending) != std::string::npos;
    }));

    bus.answer_prompt();
    ASSERT_TRUE(DesktopApp::wait_for("the saved session to be adopted",
                                     [&app] { return invoke(app, "workspace_session_ready") == "true"; }));
    EXPECT_FALSE(invoke(app, "snapshot").starts_with("error:"));
    // The hosted pages are signed in with it too.
    app.page("workspace").start("go", "/lumetras");
    EXPECT_TRUE(app.page("workspace").wait("loadedAt", "/lumetras"));
    EXPECT_EQ(app.quit_and_wait(), 0);
    EXPECT_EQ(own_lines(app.output()), std::string(app::saved_session_pending) + "\n");
}

// The workspace window closed, the menu item that opens it again reads the session on the main thread: that read
// must not wait behind a Disconnect that waits for the user to unlock the keyring.
TEST_F(AnUnlockPrompt, DisconnectWaitsForTheAnswerWithoutHoldingUpTheWindows) {
    DesktopApp app({"--workbench"});
    ASSERT_NO_FATAL_FAILURE(expect_signed_in_from_the_keyring(app));
    app.close_window("workspace");
    ASSERT_TRUE(app.wait_for_window("workspace", "closed", [](const Json& w) { return w.is_null(); }));

    bus.lock_keyring();
    ASSERT_TRUE(app.page("main").run(R"(
        window.__disconnected = 'pending';
        lumetraTest.invoke('disconnect').then((answer) => { window.__disconnected = answer; });
        return true;)"));
    ASSERT_TRUE(bus.wait_for_prompt());
    app.choose_menu_item("workspace-home");
    ASSERT_TRUE(app.wait_for_window("workspace", "opened again from the menu", [](const Json& w) {
        return !w.is_null() && w.value("url", "").ends_with("/login");
    }));
    EXPECT_EQ(*app.run("main", "return window.__disconnected;"), "pending");

    bus.answer_prompt();
    ASSERT_TRUE(app.wait_until("main", "window.__disconnected !== 'pending'"));
    EXPECT_EQ(*app.run("main", "return window.__disconnected;"), "null");
    EXPECT_EQ(DesktopApp::saved_session(), "");
    EXPECT_EQ(invoke(app, "snapshot"), not_connected);
    EXPECT_EQ(app.quit_and_wait(), 0);
}

}  // namespace
}  // namespace lumetra
