#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "platform/shell.h"

namespace lumetra::hosted {

inline constexpr std::string_view render_file_name = "workspace-render.json";
inline constexpr int probe_attempts = 24;
inline constexpr std::chrono::milliseconds probe_answer_limit{1000};
inline constexpr std::chrono::milliseconds probe_pause{750};

// Checks in the background that the hosted Lumetras page rendered the collection, and records the card count
// in the render file once at least one card is visible. Silent on every failure. `spawn` runs a task on a
// worker thread.
void verify_collection(platform::Shell& shell, std::string_view service_origin,
                       const std::filesystem::path& data_directory,
                       const std::function<void(std::function<void()>)>& spawn);

}  // namespace lumetra::hosted
