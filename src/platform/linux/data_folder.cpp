/*
 * Makes folders that only their owner can open, and replaces files in them as a whole. Content
 * goes to a partial file beside the target and is renamed over it only once written and closed, so
 * a failed write leaves the previous file as it was.
 */
#include "platform/data_folder.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace lumetra::platform {

namespace {

constexpr mode_t private_folder_mode = 0700;
constexpr mode_t private_file_mode = 0600;
// `st_mode` also holds the file type: 040755 masked gives 0755, which differs from 0700 and leads
// to a chmod.
constexpr mode_t mode_bits = 07777;
constexpr std::string_view partial_suffix = ".partial";

// One write may take only part: if 4 of 10 bytes go out, the next turn offers the other 6. An
// interrupted call is repeated; a write of nothing counts as failure, so the loop cannot spin.
bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

Result<void> make_private_folder(const std::filesystem::path& folder) {
    if (g_mkdir_with_parents(folder.c_str(), static_cast<int>(private_folder_mode)) != 0) {
        return fail("The data folder could not be created.");
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return fail("The data folder is not a folder.");
    }
    // A folder made by an earlier version, or by hand, may be open to every local user.
    if ((info.st_mode & mode_bits) != private_folder_mode && ::chmod(folder.c_str(), private_folder_mode) != 0) {
        return fail("The data folder could not be made private.");
    }
    return {};
}

Result<void> write_private_file(const std::filesystem::path& folder, std::string_view name, std::string_view content) {
    if (auto made = make_private_folder(folder); !made) {
        return made;
    }
    const auto target = folder / std::string(name);
    const auto partial = folder / (std::string(name) + std::string(partial_suffix));
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, private_file_mode);
    if (fd < 0) {
        return fail("The file could not be written.");
    }
    // A part file an earlier run left behind keeps the mode it was made with.
    bool written = ::fchmod(fd, private_file_mode) == 0 && write_all(fd, content);
    // Close comes first in the expression, so the descriptor is released even after a failed
    // write; close itself can report a late write error.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(partial.c_str(), target.c_str()) != 0) {
        ::unlink(partial.c_str());
        return fail("The file could not be written.");
    }
    return {};
}

}  // namespace lumetra::platform
