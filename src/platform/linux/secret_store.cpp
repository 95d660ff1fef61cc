#include "platform/secret_store.h"

#include <libsecret/secret.h>

namespace lumetra::platform {

namespace {

// Generic items, matched by attributes only, so items written by other tools for the same service and
// account are found too.
const SecretSchema* generic_schema() {
    static const SecretSchema schema = {
        "org.freedesktop.Secret.Generic",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &schema;
}

class LibsecretStore : public SecretStore {
public:
    Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
        GError* error = nullptr;
        const std::string s(service);
        const std::string a(account);
        gchar* secret = secret_password_lookup_sync(generic_schema(), nullptr, &error, "service", s.c_str(), "account",
                                                    a.c_str(), nullptr);
        if (error != nullptr) {
            g_error_free(error);
            return fail("The secret store could not be read.");
        }
        if (secret == nullptr) {
            return std::optional<std::string>();
        }
        std::string value(secret);
        secret_password_free(secret);
        return std::optional<std::string>(std::move(value));
    }

    Result<void> write(std::string_view service, std::string_view account, std::string_view secret) override {
        GError* error = nullptr;
        const std::string s(service);
        const std::string a(account);
        const std::string value(secret);
        const std::string label = s + " " + a;
        const gboolean stored =
            secret_password_store_sync(generic_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                       nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        if (error != nullptr) {
            g_error_free(error);
        }
        return stored ? Result<void>() : Result<void>(fail("The secret could not be stored."));
    }

    Result<void> remove(std::string_view service, std::string_view account) override {
        GError* error = nullptr;
        const std::string s(service);
        const std::string a(account);
        secret_password_clear_sync(generic_schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                   nullptr);
        if (error != nullptr) {
            g_error_free(error);
            return fail("The secret could not be removed.");
        }
        return {};
    }
};

}  // namespace

std::unique_ptr<SecretStore> system_secret_store() {
    return std::make_unique<LibsecretStore>();
}

}  // namespace lumetra::platform
