/*
 * Turns a command name and its JSON arguments from the page into one answer through the `respond`
 * callback. Lookup and decoding happen on the calling thread; the body then runs there or on a
 * worker, as its table row says. Before the body come the row's argument check and its session
 * step, and a failure in either ends the command.
 */
#include "broker/dispatcher.h"

#include <exception>
#include <memory>

#include "broker/broker.h"
#include "broker/session_commands.h"

namespace lumetra {

namespace {

// The argument checks that come first, then the session the table asks for, then the body.
Answer run_checked(const Command& command, CommandContext& context) {
    if (command.check != nullptr) {
        if (auto checked = command.check(context.args); !checked) {
            return fail(std::move(checked).error().text, FailureKind::invalid_argument);
        }
    }
    // This must precede current(), so that a session adopted here is the one the body runs under.
    if (command.session == SessionNeed::synced || command.session == SessionNeed::reported) {
        auto adopted = sync_hosted_session(context.app, context.broker);
        if (!adopted) {
            return fail(std::move(adopted).error());
        }
        context.adopted = std::move(*adopted);
    }
    if (command.session != SessionNeed::none) {
        auto key = context.broker.current();
        if (key) {
            context.session = std::move(*key);
        } else if (command.session != SessionNeed::reported) {
            // For `reported` the missing session is not an error: context.session stays empty, and
            // the body must test it before using key().
            return fail(std::move(key).error());
        }
    }
    return command.body(context);
}

Answer run_body(const Command& command, Broker& broker, Application& app, const Arguments& args) {
    try {
        CommandContext context{broker, app, args};
        return run_checked(command, context);
    } catch (const std::exception&) {
        // A body that throws has broken its own contract; the page still gets exactly one sentence.
        return fail(std::string(request_failed));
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
    // The only path that leaves `respond` uncalled; the caller has to deal with the name itself.
    if (command == nullptr || command->body == nullptr) {
        return Dispatch::not_handled;
    }
    auto args = Arguments::decode(command->name, command->args, arguments_json, open_channel);
    if (!args) {
        respond(fail(args.error().text, FailureKind::invalid_argument));
        return Dispatch::handled;
    }
    if (command->mode == Mode::sync) {
        respond(run_body(*command, broker_, app_, *args));
        return Dispatch::handled;
    }
    // Shared because both the task and the refusal path below need the callback; moved into the
    // task alone, it would be lost when no task starts.
    auto answer = std::make_shared<Respond>(std::move(respond));
    // `command` points into the static table and the arguments are moved in, but the broker and
    // application are held by reference and must outlive the task.
    const bool started = workers_.spawn([command, &broker = broker_, &app = app_, args = std::move(*args), answer] {
        (*answer)(run_body(*command, broker, app, args));
    });
    if (!started) {
        (*answer)(fail(std::string(request_failed)));
    }
    return Dispatch::handled;
}

}  // namespace lumetra
