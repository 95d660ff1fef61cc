#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/secret_store.h"

namespace lumetra {

inline constexpr std::size_t token_max_length = 4096;
// What a secret store says when no Secret Service runs at all: added on a line of its own to the message of the
// step that needed one.
inline constexpr std::string_view no_secret_service =
    "No Secret Service (GNOME Keyring, KWallet, KeePassXC) is running, so the session cannot be kept.";
inline constexpr std::string_view session_item_suffix = ".session";

// The Secret Service item of the session: this service name, the service origin as account.
inline std::string session_item_service(std::string_view bundle_id) {
    return std::string(bundle_id) + std::string(session_item_suffix);
}

// The token rule: 1 to 4,096 characters, each an ASCII letter or digit or one of - . _ ~
bool valid_cookie(std::string_view token);

// `message`, and the line about the missing Secret Service when that is why the store failed.
Message keychain_failure(std::string_view message, const Message& store_failure);

// The saved session at start-up: a valid token, or none (a missing or unreadable item or bad data is not
// reported).
std::optional<std::string> read_saved_session(platform::SecretStore& store, std::string_view bundle_id,
                                              std::string_view service_origin);

}  // namespace lumetra
