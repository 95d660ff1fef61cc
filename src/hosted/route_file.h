#pragma once

#include <filesystem>
#include <string_view>

namespace lumetra::hosted {

inline constexpr std::string_view route_file_name = "workspace-route.json";

// Records the page the workspace window shows, for other local tools: {"origin","path","pid"} in that order.
// Failures are ignored; the file is replaced whole, never left half-written, and only its user may read it.
void write_route_file(const std::filesystem::path& data_directory, std::string_view address, long pid);

}  // namespace lumetra::hosted
