#pragma once

#include <functional>
#include <string_view>

#include "broker/command.h"
#include "runtime/runtime.h"

namespace lumetra {

enum class Dispatch { handled, not_handled };

// The one sentence a page gets for a call that could not run or whose answer was lost.
inline constexpr std::string_view request_failed = "Lumetra Desktop could not complete the request.";

// The shell's answer for a name that is not a command.
std::string unknown_command(std::string_view name);

class Dispatcher {
public:
    // Called exactly once per handled call, from whichever thread finishes it.
    using Respond = std::function<void(const Answer&)>;

    Dispatcher(Broker& broker, Application& app, runtime::ThreadPool& workers);

    // Never waits for a service: asynchronous commands are started as tasks and answer later.
    Dispatch dispatch(std::string_view command, std::string_view arguments_json, Respond respond,
                      const Arguments::ChannelOpener& open_channel = {});

private:
    Broker& broker_;
    Application& app_;
    runtime::ThreadPool& workers_;
};

}  // namespace lumetra
