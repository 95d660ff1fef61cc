/*
 * Holds the token rule, the wording of keyring failures and the start-up read, which puts a stored
 * token through that same rule.
 */
#include "broker/session_store.h"

#include "common/text.h"

namespace lumetra {

bool valid_cookie(std::string_view token) {
    return !token.empty() && token.size() <= token_max_length && only_alnum_and(token, "-._~");
}

// The store's failure kind is passed on unchanged; only the text is replaced.
Message keychain_failure(std::string_view message, const Message& store_failure) {
    std::string text(message);
    if (store_failure.text == no_secret_service) {
        text += "\n";
        text += no_secret_service;
    }
    return Message(std::move(text), store_failure.kind);
}

std::optional<std::string> read_saved_session(platform::SecretStore& store, std::string_view bundle_id,
                                              std::string_view service_origin) {
    auto item = store.read(session_item_service(bundle_id), service_origin);
    // A successful read can still hold no item, so that is tested before the token is looked at.
    if (!item || !*item || !valid_cookie(**item)) {
        return std::nullopt;
    }
    return *item;
}

}  // namespace lumetra
