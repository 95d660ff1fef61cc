#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/secret_store.h"

namespace lumetra {

inline constexpr std::size_t token_max_length = 4096;
inline constexpr std::string_view session_item_suffix = ".session";

// The Secret Service item of the session: this service name, the service origin as account.
inline std::string session_item_service(std::string_view bundle_id) {
    return std::string(bundle_id) + std::string(session_item_suffix);
}

// The token rule: 1 to 4,096 characters, each an ASCII letter or digit or one of - . _ ~
bool valid_cookie(std::string_view token);

// The saved session at start-up: a valid token, or none (a missing or unreadable item or bad data is not
// reported).
std::optional<std::string> read_saved_session(platform::SecretStore& store, std::string_view bundle_id,
                                              std::string_view service_origin);

}  // namespace lumetra
