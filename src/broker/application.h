#pragma once

#include <filesystem>
#include <optional>

namespace lumetra {

// What command bodies may ask of the desktop shell.
class Application {
public:
    virtual ~Application() = default;
    // The per-user application data folder; absent when it cannot be determined.
    virtual std::optional<std::filesystem::path> data_directory() const = 0;
    // The user's Downloads folder; absent when the user has none.
    virtual std::optional<std::filesystem::path> downloads_directory() const = 0;
};

}  // namespace lumetra
