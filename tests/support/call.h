#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string_view>

#include "broker/dispatcher.h"

namespace lumetra::test {

// Dispatches one call and waits for its one answer; nullopt when the call was not handled.
inline std::optional<Answer> call(Dispatcher& dispatcher, std::string_view command, std::string_view args = "{}",
                                  const Arguments::ChannelOpener& channels = {}) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    const auto handled = dispatcher.dispatch(
        command, args, [promise](const Answer& answer) { promise->set_value(answer); }, channels);
    if (handled == Dispatch::not_handled) {
        return std::nullopt;
    }
    return future.get();
}

}  // namespace lumetra::test
