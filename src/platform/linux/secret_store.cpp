/*
 * Keeps secrets in the desktop's Secret Service through libsecret, each found by its pair of
 * service and account, and tells whether such a service can be reached. Reading and writing go
 * through libsecret's password calls, while removal talks to the service item by item so that
 * locked items are noticed. The calls block until the service answers, which may include the user
 * being asked to unlock a keyring. Library errors become fixed messages, and the library's own
 * text is dropped.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include "platform/linux/gobject.h"
#include "platform/shell.h"

namespace lumetra::platform {

namespace {

constexpr std::string_view remove_failure = "The secret could not be removed.";

using Reply = linux_gtk::Owned<GVariant, g_variant_unref>;

// A secret's text, wiped before it is freed.
using SecretText = linux_gtk::Owned<gchar, secret_password_free>;

// Generic items, matched by attributes only, so items written by other tools for the same service and
// account are found too.
const SecretSchema* generic_schema() {
    // Static, so the pointer handed out stays valid for the whole process.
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
    // Has three outcomes: a failure when the store could not be asked, an empty optional when it
    // holds no such secret, and otherwise the text.
    Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
        linux_gtk::Error error;
        // A string_view need not end in a null byte, which the C calls rely on, so each is copied
        // first.
        const std::string s(service);
        const std::string a(account);
        const SecretText secret(secret_password_lookup_sync(generic_schema(), nullptr, error.out(), "service",
                                                            s.c_str(), "account", a.c_str(), nullptr));
        // Must come before the null check: the lookup returns null both on an error and when
        // nothing matches, and only the error tells them apart.
        if (error) {
            return fail("The secret store could not be read.");
        }
        if (!secret) {
            return std::optional<std::string>();
        }
        return std::optional<std::string>(secret.get());
    }

    // Storing under a service and account that already have an item in the default collection
    // replaces that item's secret instead of adding a second one.
    Result<void> write(std::string_view service, std::string_view account, std::string_view secret) override {
        linux_gtk::Error error;
        const std::string s(service);
        const std::string a(account);
        const std::string value(secret);
        // What keyring tools display, "mail ann" for service "mail" and account "ann"; lookups go
        // by the attributes and ignore it.
        const std::string label = s + " " + a;
        const gboolean stored =
            secret_password_store_sync(generic_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                       nullptr, error.out(), "service", s.c_str(), "account", a.c_str(), nullptr);
        return stored ? Result<void>() : Result<void>(fail("The secret could not be stored."));
    }

    Result<void> remove(std::string_view service, std::string_view account) override {
        // Clearing by attributes passes over locked items without a word, which would report a sign-out while
        // the session stays saved; so every matching item is asked to unlock, and one that stays locked fails.
        const std::string s(service);
        const std::string a(account);
        linux_gtk::Error error;
        const auto secrets =
            linux_gtk::Ref<SecretService>::adopt(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out()));
        if (!secrets) {
            return fail(std::string(remove_failure));
        }
        const linux_gtk::HashTable attributes(
            secret_attributes_build(generic_schema(), "service", s.c_str(), "account", a.c_str(), nullptr));
        // Without the first flag the search stops at one match; the second asks for locked matches
        // to be unlocked, which may prompt the user.
        const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
        const linux_gtk::ObjectList items(
            secret_service_search_sync(secrets.get(), generic_schema(), attributes.get(), flags, nullptr, error.out()));
        // A failed search counts as a failed removal, but an empty result leaves this true:
        // removing a secret that does not exist succeeds.
        bool removed = !error;
        for (GList* entry = items.get(); entry != nullptr && removed; entry = entry->next) {
            auto* item = static_cast<SecretItem*>(entry->data);
            // The lock is checked first, so an item still locked is not deleted and ends the loop
            // as a failure; items deleted before it stay deleted.
            removed = !secret_item_get_locked(item) && secret_item_delete_sync(item, nullptr, error.out()) != FALSE;
        }
        return removed ? Result<void>() : Result<void>(fail(std::string(remove_failure)));
    }
};

}  // namespace

// Asks the bus itself, not the secret service, so the question does not start the service. It is
// present if it runs now or if the bus could start it on demand.
bool secret_service_present() {
    constexpr char secrets_name[] = "org.freedesktop.secrets";
    // Holds for each call: if both questions go unanswered, the wait is about 10 seconds.
    constexpr int limit_ms = 5000;
    const auto bus = linux_gtk::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) {
        return false;
    }
    // Gives an empty Reply on an error, a timeout or an answer of another type, so callers test it
    // before unpacking.
    const auto ask = [&bus](const char* method, GVariant* parameters, const char* type) {
        return Reply(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", method, parameters, G_VARIANT_TYPE(type),
                                                 G_DBUS_CALL_FLAGS_NONE, limit_ms, nullptr, nullptr));
    };
    // No answer and "no owner" both fall through to the second question, since a service not yet
    // running may still be startable.
    if (const Reply owned = ask("NameHasOwner", g_variant_new("(s)", secrets_name), "(b)")) {
        gboolean has_owner = FALSE;
        g_variant_get(owned.get(), "(b)", &has_owner);
        if (has_owner != FALSE) {
            return true;
        }
    }
    const Reply names = ask("ListActivatableNames", nullptr, "(as)");
    if (!names) {
        return false;
    }
    // The answer is a tuple around one array of names; child 0 is that array.
    const Reply list(g_variant_get_child_value(names.get(), 0));
    // Only the array is freed, as its strings belong to the list above, which must therefore
    // outlive it.
    const linux_gtk::Owned<const gchar*, g_free> entries(g_variant_get_strv(list.get(), nullptr));
    for (const gchar* const* name = entries.get(); *name != nullptr; ++name) {
        if (g_strcmp0(*name, secrets_name) == 0) {
            return true;
        }
    }
    return false;
}

// Contacts nothing yet; an unreachable service shows up as a failure of the first read, write or
// removal.
std::unique_ptr<SecretStore> system_secret_store() {
    return std::make_unique<LibsecretStore>();
}

}  // namespace lumetra::platform
