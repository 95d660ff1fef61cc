#include "app/desktop.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "broker/application.h"
#include "broker/broker.h"
#include "broker/dispatcher.h"
#include "broker/session_store.h"
#include "common/build_settings.h"
#include "hosted/workspace.h"
#include "net/http_client.h"
#include "runtime/runtime.h"

namespace lumetra::app {

namespace {

// What command bodies ask of the desktop.
class DesktopApplication : public Application {
public:
    std::optional<std::filesystem::path> data_directory() const override {
        return platform::application_data_directory(build::bundle_id);
    }
    std::optional<std::filesystem::path> downloads_directory() const override {
        return platform::downloads_directory();
    }
    Result<std::optional<ExecutionList>> sync_hosted_session(Broker&) override {
        // FIXME: adopts the hosted window's session once the cookie bridge exists.
        return std::optional<ExecutionList>();
    }
};

// A page's channel as the broker sees it.
class PageChannel : public Channel {
public:
    explicit PageChannel(std::function<bool()> notify) : notify_(std::move(notify)) {}
    bool notify() override { return notify_(); }

private:
    std::function<bool()> notify_;
};

void abort_with(std::string_view message) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
}

}  // namespace

int run(std::span<const std::string> arguments, const ShellReady& on_shell_ready) {
    // 1. The one HTTPS client of the process.
    net::ClientOptions client_options;
    client_options.extra_ca_file = build::extra_ca_file;
    auto client = net::HttpClient::create(client_options);
    if (!client) {
        abort_with(tls_client_failed);
        return 1;
    }

    // 2. The saved session.
    const std::optional<std::string> saved_token =
        read_saved_session(*platform::system_secret_store(), build::bundle_id, build::service_origin);

    // 3. The broker.
    Broker broker(std::move(*client), saved_token, ServiceSettings{build::service_origin});

    // 4. Pairing from standard input runs here, once, before any window exists.
    const auto switches = hosted::Switches::parse(arguments);

    // 5. The shell, its command handler and setup.
    DesktopApplication application;
    runtime::ThreadPool workers;
    Dispatcher dispatcher(broker, application, workers);
    const auto data_directory = application.data_directory();
    if (!data_directory) {
        abort_with(startup_failed);
        return 1;
    }
    platform::ShellOptions options;
    options.application_id = build::bundle_id;
    options.data_directory = *data_directory;
    options.extra_ca_file = build::extra_ca_file;
    options.content_security_policy = std::string(content_security_policy);
    options.unknown_command = [](std::string_view name) { return unknown_command(name); };
    options.commands = [&dispatcher](platform::BridgeCall call) {
        auto respond = [respond = std::move(call.respond)](const Answer& answer) {
            respond(answer ? Result<std::string>(answer->json) : Result<std::string>(fail(answer.error())));
        };
        auto channels = [open = std::move(call.open_channel)](std::uint64_t id) -> std::shared_ptr<Channel> {
            return std::make_shared<PageChannel>(open(id));
        };
        return dispatcher.dispatch(call.command, call.arguments_json, std::move(respond), channels) ==
               Dispatch::handled;
    };
    auto shell = platform::Shell::create(std::move(options));
    if (!shell) {
        abort_with(startup_failed);
        return 1;
    }
    if (on_shell_ready) {
        on_shell_ready(**shell);
    }
    const hosted::ServiceAddress service(build::service_origin);
    auto ran = (*shell)->run([&] {
        // The setup hook: a session lock that cannot be read counts as no session.
        auto current = broker.current();
        const std::optional<std::string> token = current ? std::optional<std::string>(current->token) : std::nullopt;
        return hosted::setup(**shell, service, token, switches);
    });
    if (!ran) {
        abort_with(startup_failed);
        return 1;
    }
    return 0;
}

}  // namespace lumetra::app
