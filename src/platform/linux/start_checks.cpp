#include "platform/linux/start_checks.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <utility>

#include "platform/linux/gobject.h"

namespace lumetra::platform::linux_gtk {

namespace {

constexpr std::string_view pages_cannot_start = "Lumetra cannot start its pages: ";
constexpr std::string_view apparmor_remedy =
    "; install Lumetra's package, which brings one, or load it with: sudo apparmor_parser -r /etc/apparmor.d/lumetra";

// The sandbox shows a web process only the Wayland socket named relative to the runtime folder.
std::optional<std::string> unreachable_wayland_socket() {
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gdk_display_get_default();
    const char* name = g_getenv("WAYLAND_DISPLAY");
    if (display != nullptr && GDK_IS_WAYLAND_DISPLAY(display) && name != nullptr && g_path_is_absolute(name)) {
        return std::string(pages_cannot_start) + "WAYLAND_DISPLAY is the path " + name +
               ", which the web sandbox cannot reach; name the socket relative to XDG_RUNTIME_DIR.";
    }
#endif
    return std::nullopt;
}

// The sandbox proxies the session bus from the folder of its socket, and cannot when that folder is missing.
std::optional<std::string> unreachable_session_bus() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) {
        return std::nullopt;
    }
    const TextList entries(g_strsplit(address, ";", -1));
    for (gchar** entry = entries.get(); *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if (!text.starts_with("unix:")) {
            continue;
        }
        const TextList keys(g_strsplit(*entry + 5, ",", -1));
        for (gchar** key = keys.get(); *key != nullptr; ++key) {
            if (!g_str_has_prefix(*key, "path=")) {
                continue;
            }
            const Text path(g_uri_unescape_string(*key + 5, nullptr));
            if (path == nullptr) {
                continue;
            }
            const Text folder(g_path_get_dirname(path.get()));
            if (!g_file_test(folder.get(), G_FILE_TEST_IS_DIR)) {
                return std::string(pages_cannot_start) + "the session bus address (DBUS_SESSION_BUS_ADDRESS) names " +
                       path.get() + ", whose folder " + folder.get() + " does not exist.";
            }
        }
    }
    return std::nullopt;
}

// A kernel switch, or none when the kernel has no such file.
std::optional<std::string> kernel_setting(const char* file) {
    std::ifstream in(file);
    std::string value;
    if (!(in >> value)) {
        return std::nullopt;
    }
    return value;
}

// The sandbox of an ordinary user lives in user namespaces; root's needs none. The switches give the exact cause
// where a kernel has them, and a child that tries what the sandbox will do finds the rest (container policies,
// nesting limits).
std::optional<std::string> no_user_namespaces() {
    if (::geteuid() == 0) {
        return std::nullopt;
    }
    const std::string prefix = std::string(pages_cannot_start) + "the web sandbox cannot create user namespaces (";
    for (const auto& [file, name] :
         {std::pair{"/proc/sys/kernel/unprivileged_userns_clone", "kernel.unprivileged_userns_clone"},
          std::pair{"/proc/sys/user/max_user_namespaces", "user.max_user_namespaces"}}) {
        if (kernel_setting(file) == "0") {
            return prefix + name + " is 0).";
        }
    }
    // The sandbox maps its user into the namespace; where AppArmor restricts namespaces, making one still works and
    // only the map is refused. Made before the fork: the child only opens and writes.
    const std::string uid_map = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            _exit(errno);
        }
        const int map = ::open("/proc/self/uid_map", O_WRONLY | O_CLOEXEC);
        if (map < 0 || ::write(map, uid_map.data(), uid_map.size()) != static_cast<ssize_t>(uid_map.size())) {
            _exit(errno);
        }
        _exit(0);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 0) {
        return std::nullopt;
    }
    if (kernel_setting("/proc/sys/kernel/apparmor_restrict_unprivileged_userns") == "1") {
        const Text program(g_file_read_link("/proc/self/exe", nullptr));
        return std::string(pages_cannot_start) +
               "AppArmor restricts unprivileged user namespaces (kernel.apparmor_restrict_unprivileged_userns is 1) "
               "and no AppArmor profile allows them for " +
               (program ? program.get() : "this program") + std::string(apparmor_remedy);
    }
    return prefix + std::strerror(WEXITSTATUS(status)) + ").";
}

}  // namespace

std::string missing_display() {
    const auto given = [](const char* name) -> std::string {
        const char* value = g_getenv(name);
        return value != nullptr && *value != '\0' ? std::string(name) + "=" + value : std::string();
    };
    const std::string wayland = given("WAYLAND_DISPLAY");
    const std::string x11 = given("DISPLAY");
    std::string line = "No display: ";
    if (wayland.empty() && x11.empty()) {
        line += "neither DISPLAY nor WAYLAND_DISPLAY is set";
    } else {
        line += "could not open " + wayland + (wayland.empty() || x11.empty() ? "" : " or ") + x11;
    }
    if (const std::string backend = given("GDK_BACKEND"); !backend.empty()) {
        line += " (" + backend + ")";
    }
    return line + ".";
}

std::optional<std::string> web_process_obstacle() {
    for (auto check : {unreachable_wayland_socket, unreachable_session_bus, no_user_namespaces}) {
        if (auto obstacle = check()) {
            return obstacle;
        }
    }
    return std::nullopt;
}

}  // namespace lumetra::platform::linux_gtk
