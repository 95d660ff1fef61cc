#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace lumetra::platform {

// The platform's store of secrets: one generic item per (service, account).
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // None when there is no such item.
    virtual Result<std::optional<std::string>> read(std::string_view service, std::string_view account) = 0;
    // Creates or replaces the item.
    virtual Result<void> write(std::string_view service, std::string_view account, std::string_view secret) = 0;
    virtual Result<void> remove(std::string_view service, std::string_view account) = 0;
};

// The desktop session's Secret Service.
std::unique_ptr<SecretStore> system_secret_store();

}  // namespace lumetra::platform
