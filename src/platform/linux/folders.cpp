#include <fcntl.h>
#include <glib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/data_folder.h"
#include "platform/shell.h"

// Where the application keeps its data and puts the user's files, and the lock that keeps one process per data
// folder.
namespace lumetra::platform {

std::optional<std::filesystem::path> application_data_directory(std::string_view bundle_id) {
    const char* base = g_get_user_data_dir();
    if (base == nullptr || *base == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(base) / std::string(bundle_id);
}

std::optional<std::filesystem::path> downloads_directory() {
    const std::filesystem::path home = g_get_home_dir();
    std::error_code error;
    // Never the home folder itself: xdg-user-dirs names $HOME for a folder the user turned off, and some GLib
    // versions report $HOME for an entry that is missing.
    const auto usable = [&](const std::filesystem::path& folder) {
        return std::filesystem::is_directory(folder, error) && !std::filesystem::equivalent(folder, home, error);
    };
    const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (configured != nullptr && *configured != '\0' && usable(configured)) {
        return std::filesystem::path(configured);
    }
    // Without user-dirs.dirs (no xdg-user-dirs: bare window managers, fresh containers) GLib reports no folder;
    // browsers then save into ~/Downloads when it exists, and so do we.
    if (home.is_absolute() && usable(home / "Downloads")) {
        return home / "Downloads";
    }
    return std::nullopt;
}

namespace {

constexpr char lock_file_name[] = "instance.lock";

class FileLock : public DataFolderLock {
public:
    explicit FileLock(int descriptor) : descriptor_(descriptor) {}
    ~FileLock() override {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int descriptor_;
};

}  // namespace

Result<std::unique_ptr<DataFolderLock>> lock_data_directory(const std::filesystem::path& folder) {
    (void)make_private_folder(folder);  // one that cannot be made is not guarded
    const int descriptor = ::open((folder / lock_file_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return std::unique_ptr<DataFolderLock>(std::make_unique<FileLock>(-1));
    }
    // A lock on the open file, not the file's existence: it goes with the process however that ends.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const bool held_elsewhere = errno == EWOULDBLOCK;
        ::close(descriptor);
        if (held_elsewhere) {
            return fail("The data folder is in use.");
        }
        return std::unique_ptr<DataFolderLock>(std::make_unique<FileLock>(-1));
    }
    return std::unique_ptr<DataFolderLock>(std::make_unique<FileLock>(descriptor));
}

}  // namespace lumetra::platform
