#include "app/desktop.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <optional>

#include "broker/application.h"
#include "broker/broker.h"
#include "broker/dispatcher.h"
#include "broker/session_commands.h"
#include "broker/session_store.h"
#include "common/build_settings.h"
#include "hosted/cookie_bridge.h"
#include "hosted/desktop_login.h"
#include "hosted/workspace.h"
#include "net/http_client.h"
#include "platform/launcher.h"
#include "runtime/runtime.h"

namespace lumetra::app {

namespace {

// How long an external link's answer waits for the browser launcher to fail before taking it as started.
constexpr auto launcher_grace = std::chrono::seconds(2);

// What command bodies ask of the desktop.
class DesktopApplication : public Application {
public:
    DesktopApplication(platform::SecretStore& secrets, const hosted::ServiceAddress& service,
                       std::string_view browser_launcher)
        : secrets_(secrets), service_(service), browser_launcher_(browser_launcher) {}

    void attach(platform::Shell& shell, hosted::WorkspaceContext& workspace) {
        shell_ = &shell;
        workspace_ = &workspace;
    }

    std::optional<std::filesystem::path> data_directory() const override {
        return platform::application_data_directory(build::bundle_id);
    }
    std::optional<std::filesystem::path> downloads_directory() const override {
        return platform::downloads_directory();
    }
    platform::SecretStore& secrets() override { return secrets_; }

    Result<std::optional<std::string>> session_cookie() override {
        if (shell_ == nullptr) {
            return fail(std::string(hosted::open_lumetras_first));
        }
        return hosted::session_cookie(*shell_, service_);
    }
    Result<void> clear_session_cookie() override {
        if (shell_ == nullptr) {
            return {};
        }
        bool window_missing = false;
        return hosted::clear_session_cookie(*shell_, service_, window_missing);
    }
    Result<void> open_workspace_url(std::string_view token, std::string_view address) override {
        if (workspace_ == nullptr || shell_ == nullptr) {
            return fail(std::string(hosted::workspace_unavailable));
        }
        // Commands that run on workers reach the windows through the main thread and wait for its answer, which
        // comes once the cookie is in the store and the load has started.
        return runtime::ask_main_thread<void>(
            shell_->main_thread(), std::string(hosted::workspace_unavailable),
            [this, token = std::string(token), address = std::string(address)](runtime::Answer<void> answer) {
                hosted::open_workspace_url(*workspace_, token, address, std::move(answer));
            });
    }
    Result<void> open_in_browser(std::string_view address) override {
        // A launcher may stay until the browser it started is closed: a failure shows at once, so the answer
        // waits only a moment for one and otherwise takes the running launcher as success.
        auto exit = std::make_shared<std::promise<bool>>();
        auto exited = exit->get_future();
        if (!platform::launch_program(browser_launcher_, std::string(address),
                                      [exit](bool succeeded) { exit->set_value(succeeded); })) {
            return fail(std::string(desktop_login::browser_failed));
        }
        if (exited.wait_for(launcher_grace) == std::future_status::ready && !exited.get()) {
            return fail(std::string(desktop_login::browser_failed));
        }
        return {};
    }

private:
    platform::SecretStore& secrets_;
    const hosted::ServiceAddress& service_;
    std::string browser_launcher_;
    platform::Shell* shell_ = nullptr;
    hosted::WorkspaceContext* workspace_ = nullptr;
};

// What start-up reads off the main thread before the broker is made.
struct Prepared {
    Result<std::unique_ptr<net::HttpClient>> client;
    std::optional<std::string> saved_token;
};

// A page's channel as the broker sees it.
class PageChannel : public Channel {
public:
    explicit PageChannel(platform::BridgeCall::ChannelEnds ends) : ends_(std::move(ends)) {}
    bool notify() override { return ends_.notify(); }
    bool alive() override { return ends_.alive(); }

private:
    platform::BridgeCall::ChannelEnds ends_;
};

void abort_with(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}

// Calls still in flight when the application ends are abandoned, not awaited: their workers hold the broker,
// the HTTPS client and the shell, so the process ends here rather than destroying those under them.
[[noreturn]] void end_process(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int run(std::span<const std::string> arguments, std::string_view browser_launcher, const ShellReady& on_shell_ready) {
    const auto switches = hosted::Switches::parse(arguments);
    if (switches.version) {
        std::printf("%s %s\n", build::product_name, build::version);
        return 0;
    }

    // One instance per session: a later launch hands its switches to the running one and ends, as the first
    // one does, without taking the toolkit down.
    const auto instance = platform::Instance::claim(build::bundle_id, build::product_name);
    if (!instance->primary()) {
        if (switches.pair_stdin) {
            abort_with(pairing_while_running);
            end_process(1);
        }
        end_process(instance->hand_over(arguments));
    }

    // 1. and 2. The one HTTPS client of the process and the saved session, read on a helper thread while the
    // shell starts below: both mostly wait (on the Secret Service above all), and the web engine's own start
    // fills the main thread meanwhile. Nothing uses either before the broker is made from them.
    auto secrets = platform::system_secret_store();
    auto preparing = std::async(std::launch::async, [&secrets] {
        net::ClientOptions client_options;
        client_options.extra_ca_file = build::extra_ca_file;
        Prepared prepared{net::HttpClient::create(client_options), std::nullopt};
        if (prepared.client) {
            prepared.saved_token = read_saved_session(*secrets, build::bundle_id, build::service_origin);
        }
        return prepared;
    });

    // 3. The shell and its command handler; the broker and the dispatcher it calls exist before any page can.
    const hosted::ServiceAddress service(build::service_origin);
    DesktopApplication application(*secrets, service, browser_launcher);
    runtime::ThreadPool workers;
    runtime::ThreadPool blocking;
    std::optional<Broker> broker;
    std::optional<Dispatcher> dispatcher;
    const auto data_directory = application.data_directory();
    platform::ShellOptions options;
    options.application_id = build::bundle_id;
    options.instance = instance.get();
    hosted::WorkspaceContext* later_launch_context = nullptr;
    options.later_launch = [&later_launch_context](std::vector<std::string> later_arguments) {
        if (later_launch_context != nullptr) {
            hosted::later_launch(*later_launch_context, hosted::Switches::parse(later_arguments));
        }
    };
    options.data_directory = data_directory.value_or(std::filesystem::path());
    options.extra_ca_file = build::extra_ca_file;
    options.content_security_policy = std::string(content_security_policy);
    options.web_sandbox = build::web_sandbox;
    options.unknown_command = [](std::string_view name) { return unknown_command(name); };
    options.unanswered_call = std::string(request_failed);
    options.commands = [&dispatcher](platform::BridgeCall call) {
        auto respond = [respond = std::move(call.respond)](const Answer& answer) {
            respond(answer ? Result<std::string>(answer->json) : Result<std::string>(fail(answer.error())));
        };
        auto channels = [open = std::move(call.open_channel)](std::uint64_t id) -> std::shared_ptr<Channel> {
            return std::make_shared<PageChannel>(open(id));
        };
        return dispatcher->dispatch(call.command, call.arguments_json, std::move(respond), channels) ==
               Dispatch::handled;
    };
    auto shell = data_directory ? platform::Shell::create(std::move(options))
                                : Result<std::unique_ptr<platform::Shell>>(fail(std::string(hosted::startup_failed)));

    // 4. The broker, from what the helper thread read.
    auto prepared = preparing.get();
    if (!prepared.client) {
        abort_with(tls_client_failed);
        return 1;
    }
    broker.emplace(std::move(*prepared.client), std::move(prepared.saved_token),
                   ServiceSettings{build::service_origin, build::bundle_id});
    dispatcher.emplace(*broker, application, workers);

    // 5. Pairing from standard input, once, before any window exists.
    if (switches.pair_stdin) {
        const std::string line = pair_from_input(*broker, *secrets, build::bundle_id, std::cin);
        std::fputs(line.c_str(), stderr);
    }

    // 6. Setup, in the shell's hook.
    if (!shell) {
        abort_with(hosted::startup_failed);
        return 1;
    }
    if (on_shell_ready) {
        on_shell_ready(**shell);
    }
    const desktop_login::SignIn sign_in{
        **shell, build::service_origin, build::extra_ca_file, std::string(browser_launcher), workers, blocking};
    hosted::WorkspaceContext workspace{
        **shell,
        service,
        *data_directory,
        switches,
        [&broker]() -> std::optional<std::string> {
            auto current = broker->current();
            return current ? std::optional(current->token) : std::nullopt;
        },
        [&workers, &application, &broker] {
            // Its result is not used here; the page reads the session itself.
            workers.spawn([&application, &broker] { (void)sync_hosted_session(application, *broker); });
        },
        [&workers](std::function<void()> task) { workers.spawn(std::move(task)); },
        [&sign_in] { desktop_login::on_sign_in_link(sign_in); }};
    application.attach(**shell, workspace);
    later_launch_context = &workspace;
    auto ran = (*shell)->run([&] {
        // The setup hook: a session lock that cannot be read counts as no session.
        return hosted::setup(workspace, workspace.current_token());
    });
    if (!ran) {
        abort_with(hosted::startup_failed);
        end_process(1);
    }
    end_process(workspace.failed_at_startup ? 1 : 0);
}

}  // namespace lumetra::app
