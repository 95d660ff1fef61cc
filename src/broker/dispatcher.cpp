#include "broker/dispatcher.h"

#include <exception>
#include <memory>

namespace lumetra {

namespace {

constexpr std::string_view internal_failure = "Lumetra Desktop could not complete the request.";

Answer run_body(const Command& command, Broker& broker, Application& app, const Arguments& args) {
    try {
        CommandContext context{broker, app, args};
        return command.body(context);
    } catch (const std::exception&) {
        // A body that throws has broken its own contract; the page still gets exactly one sentence.
        return fail(std::string(internal_failure));
    }
}

}  // namespace

std::string unknown_command(std::string_view name) {
    return "Unknown command \"" + std::string(name) + "\".";
}

Dispatcher::Dispatcher(Broker& broker, Application& app, runtime::ThreadPool& workers)
    : broker_(broker), app_(app), workers_(workers) {}

Dispatch Dispatcher::dispatch(std::string_view name, std::string_view arguments_json, Respond respond,
                              const Arguments::ChannelOpener& open_channel) {
    const Command* command = find_command(name);
    if (command == nullptr || command->body == nullptr) {
        return Dispatch::not_handled;
    }
    auto args = Arguments::decode(command->name, command->args, arguments_json, open_channel);
    if (!args) {
        respond(fail(std::move(args.error())));
        return Dispatch::handled;
    }
    if (command->mode == Mode::sync) {
        respond(run_body(*command, broker_, app_, *args));
        return Dispatch::handled;
    }
    workers_.spawn([command, &broker = broker_, &app = app_, args = std::move(*args), respond = std::move(respond)] {
        respond(run_body(*command, broker, app, args));
    });
    return Dispatch::handled;
}

}  // namespace lumetra
