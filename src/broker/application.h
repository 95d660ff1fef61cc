#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "broker/execution.h"
#include "common/result.h"
#include "platform/secret_store.h"

namespace lumetra {

inline constexpr std::string_view data_folder_unavailable = "Data folder unavailable.";

// What command bodies may ask of the desktop shell.
class Application {
public:
    virtual ~Application() = default;
    // The per-user application data folder; absent when it cannot be determined.
    virtual std::optional<std::filesystem::path> data_directory() const = 0;
    // Replaces the file `name` in the data folder whole, readable and writable by its user only: a reader sees
    // the old file or the new one, never a part.
    virtual Result<void> write_data_file(std::string_view name, std::string_view content) = 0;
    // The user's Downloads folder; absent when the user has none.
    virtual std::optional<std::filesystem::path> downloads_directory() const = 0;
    virtual platform::SecretStore& secrets() = 0;

    // The session cookie of the workspace window's cookie store: its value, none, or why it cannot be read.
    // Blocks; called from worker threads only.
    virtual Result<std::optional<std::string>> session_cookie() = 0;
    // Deletes the session cookies; success without doing anything when there is no workspace window.
    virtual Result<void> clear_session_cookie() = 0;
    // Shows the workspace window on an address, signed in with `token`. From any thread; the windows are
    // reached on the main thread.
    virtual Result<void> open_workspace_url(std::string_view token, std::string_view address) = 0;
    // Starts the system browser's launcher with `address` as its only argument and waits a moment (at most two
    // seconds) for it to fail; a launcher still running then counts as started. Blocks; called from worker
    // threads only.
    virtual Result<void> open_in_browser(std::string_view address) = 0;
    // Opens a file the application saved with the desktop's program for it, or shows it in its folder (the
    // desktop's file manager, else the folder opened). Blocks; called from worker threads only.
    enum class FileView { open, in_folder };
    virtual Result<void> show_file(const std::filesystem::path& file, FileView view) = 0;
    // A window opened this execution: what was told about it no longer needs telling. From any thread.
    virtual void execution_opened(std::string_view /*id*/) {}
    // The user sent a message a crew room accepted, and now awaits its answer. From any thread.
    virtual void reply_awaited() {}
    // The user sent an image commission whose run goes on. From any thread.
    virtual void image_run_started(std::string_view /*request_id*/) {}
    // The user started a Governor deployment that goes on. From any thread.
    virtual void governor_run_started(std::string_view /*request_id*/) {}
    // A window read this crew room's messages. From any thread.
    virtual void room_opened(std::string_view /*agent*/, std::string_view /*session*/) {}
};

}  // namespace lumetra
