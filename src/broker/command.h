#pragma once

#include <span>
#include <string>
#include <string_view>

#include "broker/arguments.h"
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
};

enum class SessionNeed { none, required };
enum class Mode { sync, async };

using Body = Answer (*)(CommandContext&);

struct Command {
    std::string_view name;
    std::span<const ArgSpec> args;
    SessionNeed session;
    Mode mode;
    // Null until the command is built; such a name is reported as not handled.
    Body body;
};

// Every command name the page may call, in table order.
std::span<const Command> command_table();
// Exact, case-sensitive match.
const Command* find_command(std::string_view name);

}  // namespace lumetra
