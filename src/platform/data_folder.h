#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

// The application's data folder holds the session's cookies, the pages' storage and the files other local
// tools read: it is its user's alone, and so is every file the application writes there.
namespace lumetra::platform {

// Creates `folder` with its missing parents (each 0700) or narrows an existing one to 0700. Fails when it cannot
// be created, is not a folder, or cannot be narrowed.
Result<void> make_private_folder(const std::filesystem::path& folder);

// Replaces the file `name` in `folder` whole with `content`, readable and writable by its user only (0600),
// creating the folder as make_private_folder does: a reader sees the old file or the new one, never a part.
// On failure no part file is left behind.
Result<void> write_private_file(const std::filesystem::path& folder, std::string_view name, std::string_view content);

}  // namespace lumetra::platform
