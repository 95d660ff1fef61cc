#pragma once

#include <filesystem>
#include <optional>

#include "broker/execution.h"
#include "common/result.h"

namespace lumetra {

class Broker;

// What command bodies may ask of the desktop shell.
class Application {
public:
    virtual ~Application() = default;
    // The per-user application data folder; absent when it cannot be determined.
    virtual std::optional<std::filesystem::path> data_directory() const = 0;
    // The user's Downloads folder; absent when the user has none.
    virtual std::optional<std::filesystem::path> downloads_directory() const = 0;
    // Brings the broker's session in line with the hosted window's cookie. Answers the adopted session's list
    // when it adopted one and already read it; nothing when there was nothing to adopt.
    virtual Result<std::optional<ExecutionList>> sync_hosted_session(Broker& broker) = 0;
};

}  // namespace lumetra
