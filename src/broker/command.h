#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "broker/arguments.h"
#include "broker/execution.h"
#include "broker/session.h"
#include "common/json.h"
#include "common/result.h"

namespace lumetra {

class Broker;
class Application;

// A command's successful answer, already serialised for the page.
struct Reply {
    std::string json;
};
using Answer = Result<Reply>;

inline Reply reply(const Json& value) {
    return Reply{to_text(value)};
}
inline Reply nothing() {
    return Reply{"null"};
}

struct CommandContext {
    Broker& broker;
    Application& app;
    const Arguments& args;
    // Taken once by the dispatcher before the body runs; every service call of the body goes out under it.
    std::optional<SessionKey> session = std::nullopt;
    // What the hosted-session synchronisation adopted before the body ran, if anything.
    std::optional<ExecutionList> adopted = std::nullopt;

    // Only for commands whose table row needs a session: the dispatcher has answered for them otherwise.
    const SessionKey& key() const { return *session; }
};

enum class SessionNeed {
    none,
    // Signed out, the page gets the session message and the body does not run.
    required,
    // As `required`, after the session was brought in line with the workspace window's cookie, which may adopt one.
    synced,
    // Synchronised as `synced`, but the body runs either way and reports whether there is a session.
    reported,
};
enum class Mode { sync, async };

using Body = Answer (*)(CommandContext&);
// Argument checks that come before the session check, so bad input gets its own message even signed out.
using Check = Result<void> (*)(const Arguments&);

struct Command {
    std::string_view name;
    std::span<const ArgSpec> args;
    SessionNeed session;
    Mode mode;
    // Every row has one; the dispatcher still reports a row without one as not handled.
    Body body;
    Check check = nullptr;
};

// Every command name the page may call, in table order.
std::span<const Command> command_table();
// Exact, case-sensitive match.
const Command* find_command(std::string_view name);

}  // namespace lumetra
