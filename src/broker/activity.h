#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "broker/broker.h"
#include "broker/command.h"
#include "broker/line_stream.h"

namespace lumetra {

inline constexpr std::string_view app_events_path = "/api/app-events";
inline constexpr std::chrono::seconds app_events_limit{65};
inline constexpr std::size_t activity_line_limit = 524'288;

inline constexpr std::string_view activity_unavailable = "Live activity unavailable.";
inline constexpr std::string_view activity_interrupted = "Live activity interrupted.";
inline constexpr std::string_view activity_line_too_long = "Activity event exceeded the reader limit.";

// The activity feed's request under `token`, and how its lines are read for the session of `key`; the caller adds
// what each line does and when the stream is no longer wanted.
net::Request activity_request(const Broker& broker, std::string_view token);
LineStream activity_stream(const SessionKey& key);

// Holds the service's activity stream open and sends one bare notification per data line.
Answer updates(CommandContext& context);

}  // namespace lumetra
