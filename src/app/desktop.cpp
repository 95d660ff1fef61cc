#include "app/desktop.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/notifications.h"
#include "app/saved_session.h"
#include "broker/application.h"
#include "broker/broker.h"
#include "broker/dispatcher.h"
#include "broker/downloads.h"
#include "broker/replies.h"
#include "broker/session_commands.h"
#include "broker/session_store.h"
#include "common/build_settings.h"
#include "hosted/address_rules.h"
#include "hosted/cookie_bridge.h"
#include "hosted/desktop_login.h"
#include "hosted/workspace.h"
#include "net/http_client.h"
#include "platform/data_folder.h"
#include "platform/desktop_actions.h"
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
    void attach(NotificationWatch& notifications) { notifications_ = &notifications; }

    std::optional<std::filesystem::path> data_directory() const override {
        return platform::application_data_directory(build::bundle_id);
    }
    Result<void> write_data_file(std::string_view name, std::string_view content) override {
        const auto folder = data_directory();
        if (!folder) {
            return fail(std::string(data_folder_unavailable));
        }
        return platform::write_private_file(*folder, name, content);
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
        auto cleared = hosted::clear_session_cookie(*shell_, service_, window_missing);
        if (cleared && workspace_ != nullptr) {
            hosted::reload_signed_out(*workspace_);
        }
        return cleared;
    }
    Result<void> open_workspace_url(std::string_view token, std::string_view address) override {
        if (workspace_ == nullptr || shell_ == nullptr) {
            return fail(std::string(hosted::workspace_unavailable));
        }
        // Commands that run on workers reach the windows through the main thread and wait for its answer, which
        // comes once the cookie is in the store and the load has started.
        return runtime::ask_main_thread<void>(
            shell_->main_thread(), Message(std::string(hosted::workspace_unavailable)),
            [this, token = std::string(token), address = std::string(address)](runtime::Respond<void> answer) {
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
    Result<void> show_file(const std::filesystem::path& file, FileView view) override {
        if (view == FileView::in_folder && platform::show_in_file_manager(file)) {
            return {};
        }
        // Without a file manager on the bus the folder itself is opened, by the same launcher as links.
        const auto target = view == FileView::open ? file : file.parent_path();
        if (!open_in_browser(platform::file_address(target))) {
            return fail(std::string(view == FileView::open ? file_not_opened : folder_not_shown));
        }
        return {};
    }

    void execution_opened(std::string_view id) override {
        if (shell_ != nullptr && notifications_ != nullptr) {
            shell_->main_thread().post([this, id = std::string(id)] { notifications_->opened(id); });
        }
    }
    void reply_awaited() override {
        if (notifications_ != nullptr) {
            notifications_->follow_replies();
        }
    }
    void image_run_started(std::string_view request_id) override {
        if (notifications_ != nullptr) {
            notifications_->follow_run(image_run_kind, request_id);
        }
    }
    void governor_run_started(std::string_view request_id) override {
        if (notifications_ != nullptr) {
            notifications_->follow_run(governor_run_kind, request_id);
        }
    }
    void room_opened(std::string_view agent, std::string_view session) override {
        if (shell_ != nullptr && notifications_ != nullptr) {
            shell_->main_thread().post([this, agent = std::string(agent), session = std::string(session)] {
                notifications_->room_opened(agent, session);
            });
        }
    }

private:
    platform::SecretStore& secrets_;
    const hosted::ServiceAddress& service_;
    std::string browser_launcher_;
    platform::Shell* shell_ = nullptr;
    hosted::WorkspaceContext* workspace_ = nullptr;
    NotificationWatch* notifications_ = nullptr;
};

void say(std::string_view line) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// A page's channel as the broker sees it.
class PageChannel : public Channel {
public:
    explicit PageChannel(platform::BridgeCall::ChannelEnds ends) : ends_(std::move(ends)) {}
    bool notify() override { return ends_.notify(); }
    bool alive() override { return ends_.alive(); }

private:
    platform::BridgeCall::ChannelEnds ends_;
};

// Calls still in flight when the application ends are abandoned, not awaited: their workers hold the broker,
// the HTTPS client and the shell, so the process ends here rather than destroying those under them.
// A hosted page's report link, saved as "Save report PDF" saves. The execution is found in the session's last
// snapshot, which is read first when the local window has not read one yet.
void save_linked_report(Broker& broker, Dispatcher& dispatcher, const std::string& path,
                        const std::function<void(std::string)>& told) {
    auto download = [&dispatcher, told](const std::string& id) {
        dispatcher.dispatch("download_report", to_text(Json{{"id", id}}), [told](const Answer& saved) {
            if (!saved) {
                told(saved.error().text);
                return;
            }
            const auto name = parse_json(saved->json);
            told(name && name->is_string() ? hosted::report_saved(name->get<std::string>())
                                           : std::string(request_failed));
        });
    };
    if (auto id = execution_with_report(broker, path)) {
        download(*id);
        return;
    }
    dispatcher.dispatch("snapshot", "{}", [&broker, path, told, download](const Answer& read) {
        if (!read) {
            told(read.error().text);
            return;
        }
        auto id = execution_with_report(broker, path);
        if (!id) {
            told(id.error().text);
            return;
        }
        download(*id);
    });
}

[[noreturn]] void end_process(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace

int run(std::span<const std::string> arguments, std::string_view browser_launcher, const ShellReady& on_shell_ready) {
    const auto switches = hosted::Switches::parse(arguments);
    if (switches.unknown) {
        std::fputs(hosted::unknown_switch(*switches.unknown).c_str(), stderr);
        return hosted::usage_status;
    }
    if (switches.help) {
        std::fputs(hosted::usage().c_str(), stdout);
        return 0;
    }
    if (switches.version) {
        std::printf("%s %s\n", build::product_name, build::version);
        return 0;
    }

    // One instance per session: a later launch hands its switches to the running one and ends, as the first
    // one does, without taking the toolkit down.
    const auto instance = platform::Instance::claim(build::bundle_id, build::product_name);
    if (!instance->primary()) {
        if (switches.pair_stdin) {
            say(pairing_while_running);
            end_process(1);
        }
        end_process(instance->hand_over(arguments));
    }
    if (!instance->registered()) {
        say(no_session_bus);
    }
    // One process per data folder, whatever the bus says: two would share its cookies and files.
    const auto data_directory = platform::application_data_directory(build::bundle_id);
    std::unique_ptr<platform::DataFolderLock> data_lock;
    if (data_directory) {
        auto locked = platform::lock_data_directory(*data_directory);
        if (!locked) {
            say(std::string(data_folder_in_use) + data_directory->string() + "; quit it first.");
            end_process(1);
        }
        data_lock = std::move(*locked);
    }

    // 1. and 2. The one HTTPS client of the process, built on a helper thread while the shell starts below, and
    // the saved session, read on a thread of its own that nothing waits for: the Secret Service may hold it for as
    // long as an unlock prompt stays open.
    std::shared_ptr<platform::SecretStore> secrets = std::make_shared<SessionKeyring>();
    const auto saved_session = SavedSessionRead::start(secrets);
    auto preparing = std::async(std::launch::async, [] {
        net::ClientOptions client_options;
        client_options.extra_ca_file = build::extra_ca_file;
        return net::HttpClient::create(client_options);
    });

    // 3. The shell and its command handler; the broker and the dispatcher it calls exist before any page can.
    const hosted::ServiceAddress service(build::service_origin);
    DesktopApplication application(*secrets, service, browser_launcher);
    runtime::ThreadPool workers;
    runtime::ThreadPool blocking;
    std::optional<Broker> broker;
    std::optional<Dispatcher> dispatcher;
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
    if (!data_directory) {
        say(hosted::startup_failed);
        end_process(1);
    }
    auto shell = platform::Shell::create(std::move(options));

    // 4. The broker, signed out until the saved session is adopted (below).
    auto client = preparing.get();
    if (!client) {
        say(tls_client_failed);
        end_process(1);
    }
    broker.emplace(std::move(*client), std::nullopt, ServiceSettings{build::service_origin, build::bundle_id});
    dispatcher.emplace(*broker, application, workers);

    // 5. Pairing from standard input, once, before any window exists.
    if (switches.pair_stdin) {
        const std::string line = pair_from_input(*broker, application, build::bundle_id, std::cin);
        std::fputs(line.c_str(), stderr);
    }

    // 6. Setup, in the shell's hook.
    if (!shell) {
        // A web process that cannot start is its own one-line story; the other causes follow the usual line.
        if (shell.error().fault != platform::ShellFailure::Fault::web_processes) {
            say(hosted::startup_failed);
        }
        say(shell.error().cause);
        end_process(1);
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
        [&sign_in] { desktop_login::on_sign_in_link(sign_in); },
        [&broker, &dispatcher](const std::string& path, const std::function<void(std::string)>& told) {
            save_linked_report(*broker, *dispatcher, path, told);
        }};
    application.attach(**shell, workspace);
    NotificationWatch notifications(*broker, workspace, workers);
    notifications.start();
    application.attach(notifications);
    workspace.on_page_load = [&notifications](const std::string& address) { notifications.page_loaded(address); };
    // The desktop entry's actions, as a launcher asks for them of an application it activates on the bus: what
    // the entry's command line for each would hand over.
    const auto action = [&workspace](std::string name, std::string argument) {
        return platform::DesktopAction{std::move(name), [&workspace, argument] {
                                           hosted::later_launch(workspace, hosted::Switches::parse({&argument, 1}));
                                       }};
    };
    platform::add_desktop_actions({action("local-tools", "--workbench"), action("business", "--business")});
    later_launch_context = &workspace;
    // A saved session read by now signs in the first page, as a pairing does; a later one is adopted when it
    // comes, the windows meanwhile working signed out.
    auto late = [&broker, &workspace, &workers](std::optional<std::string> token) {
        if (token) {
            workers.spawn([&broker, &workspace, token = std::move(*token)] { adopt_late(*broker, workspace, token); });
        }
    };
    if (auto answered = saved_session->answer_or(std::move(late)); answered && *answered) {
        (void)adopt_saved_session(*broker, **answered, [] { return Result<void>(); });
    }
    auto ran = (*shell)->run([&] {
        // The setup hook: a session lock that cannot be read counts as no session.
        return hosted::setup(workspace, workspace.current_token());
    });
    if (!ran) {
        say(hosted::startup_failed);
        end_process(1);
    }
    end_process(workspace.failed_at_startup ? 1 : 0);
}

}  // namespace lumetra::app
