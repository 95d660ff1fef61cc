/*
 * Turns paths into file URIs and asks the desktop's file manager over the session bus to show one.
 * The call is synchronous: the calling thread waits for the answer, up to the limit below.
 */
#include <gio/gio.h>

#include "platform/launcher.h"
#include "platform/linux/gobject.h"

namespace lumetra::platform {

namespace {

constexpr char file_manager_name[] = "org.freedesktop.FileManager1";
constexpr char file_manager_path[] = "/org/freedesktop/FileManager1";
// A file manager started by the bus for this call may take a moment to answer.
constexpr int file_manager_limit_ms = 5000;

}  // namespace

std::string file_address(const std::filesystem::path& path) {
    const linux_gtk::Text uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return uri ? std::string(uri.get()) : std::string();
}

Result<void> show_in_file_manager(const std::filesystem::path& file) {
    const std::string uri = file_address(file);
    const auto bus = linux_gtk::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (uri.empty() || !bus) {
        return fail("No file manager answers.");
    }
    // The array ends with null because `^as` in the format reads up to it; the `s` after that
    // takes the empty second argument.
    const char* items[] = {uri.c_str(), nullptr};
    linux_gtk::Error error;
    const linux_gtk::Owned<GVariant, g_variant_unref> answer(
        g_dbus_connection_call_sync(bus.get(), file_manager_name, file_manager_path, file_manager_name, "ShowItems",
                                    g_variant_new("(^ass)", items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                    file_manager_limit_ms, nullptr, error.out()));
    if (!answer) {
        return fail("No file manager answers.");
    }
    return {};
}

}  // namespace lumetra::platform
