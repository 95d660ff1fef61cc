#include <fcntl.h>
#include <gtk/gtk.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/data_folder.h"
#include "platform/linux/assets.h"
#include "platform/linux/gobject.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/window.h"
#include "platform/shell.h"

namespace lumetra::platform {

namespace linux_gtk {

namespace {

constexpr char quit_action[] = "quit";

// The single-instance claim: a GtkApplication registered on the session bus, never run. The first instance
// keeps iterating the default main context (gtk_main), which serves the later launches' command lines.
class GtkInstance : public Instance {
public:
    // The application is never released: it holds the name until the process ends, and GLib warns about a
    // registered application that goes before that.

    bool primary() const override {
        return application == nullptr || !g_application_get_is_remote(G_APPLICATION(application));
    }

    // Without a session bus GApplication still registers, as a lone primary instance with no connection.
    bool registered() const override {
        return !display_opened ||
               (application != nullptr && g_application_get_dbus_connection(G_APPLICATION(application)) != nullptr);
    }

    int hand_over(std::span<const std::string> arguments) override {
        if (primary()) {
            return 1;
        }
        std::vector<std::string> argv_text = {g_get_prgname() != nullptr ? g_get_prgname() : ""};
        argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        argv.reserve(argv_text.size() + 1);
        for (auto& argument : argv_text) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        // In a remote instance this sends the command line and returns the running instance's status.
        return g_application_run(G_APPLICATION(application), static_cast<int>(argv_text.size()), argv.data());
    }

    GtkApplication* application = nullptr;
    // Without a display nothing was tried on the bus; the shell reports the display instead.
    bool display_opened = false;
};

// The line after "no display": which variables the toolkit was given to find one.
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

constexpr std::string_view pages_cannot_start = "Lumetra cannot start its pages: ";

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
    const pid_t child = ::fork();
    if (child == 0) {
        _exit(::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : errno);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 0) {
        return std::nullopt;
    }
    return prefix + std::strerror(WEXITSTATUS(status)) + ").";
}

std::optional<std::string> web_process_obstacle() {
    for (auto check : {unreachable_wayland_socket, unreachable_session_bus, no_user_namespaces}) {
        if (auto obstacle = check()) {
            return obstacle;
        }
    }
    return std::nullopt;
}

class GtkShell : public Shell {
public:
    explicit GtkShell(ShellOptions options) : options_(std::move(options)) {}

    ~GtkShell() override {
        if (GtkApplication* application = this->application(); application != nullptr) {
            g_signal_handlers_disconnect_by_data(application, this);
        }
        windows_.clear();
        if (extra_anchors_ != nullptr) {
            g_object_unref(extra_anchors_);
        }
    }

    Result<void, ShellFailure> start() {
        if (!gtk_init_check(nullptr, nullptr)) {
            return Failure<ShellFailure>{{ShellFailure::Fault::no_display, missing_display()}};
        }
        if (options_.web_sandbox) {
            if (auto obstacle = web_process_obstacle()) {
                return Failure<ShellFailure>{{ShellFailure::Fault::web_processes, std::move(*obstacle)}};
            }
        }
        const std::string data = (options_.data_directory / "webkit").string();
        const std::string cache = (options_.data_directory / "webkit-cache").string();
        // Made (with the data folder) before WebKit makes them with modes of its own, open to every local user.
        for (const std::string& folder : {data, cache}) {
            if (auto made = make_private_folder(folder); !made) {
                return Failure<ShellFailure>{{ShellFailure::Fault::data_folder, std::move(made).error().text}};
            }
        }
        data_manager_ = Ref<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
            "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
        context_ = Ref<WebKitWebContext>::adopt(webkit_web_context_new_with_website_data_manager(data_manager_.get()));
        webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(data_manager_.get()), (data + "/cookies.sqlite").c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        if (options_.web_sandbox) {
            // Before the first web process starts: pages then run without the user's files.
            webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
        }
        register_asset_scheme(context_.get(), options_.content_security_policy,
                              [this](WebKitWebView* view) { return may_load_packaged(view); });
        // No page writes a file on its own: the packaged interface saves through the application, and hosted
        // pages have no business filling the Downloads folder.
        g_signal_connect(context_.get(), "download-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                             webkit_download_cancel(download);
                             static_cast<GtkShell*>(self)->count_refused_download(download);
                         }),
                         this);
        if (!options_.extra_ca_file.empty()) {
            extra_anchors_ = g_tls_file_database_new(options_.extra_ca_file.c_str(), nullptr);
        }

        actions_ = Ref<GSimpleActionGroup>::adopt(g_simple_action_group_new());
        accelerators_ = Ref<GtkAccelGroup>::adopt(gtk_accel_group_new());
        GSimpleAction* quit = g_simple_action_new(quit_action, nullptr);
        g_signal_connect(
            quit, "activate",
            G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) { static_cast<GtkShell*>(self)->quit(); }), this);
        g_action_map_add_action(G_ACTION_MAP(actions_.get()), G_ACTION(quit));
        g_object_unref(quit);
        GClosure* quit_closure =
            g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) -> gboolean {
                               static_cast<GtkShell*>(self)->quit();
                               return TRUE;
                           }),
                           this, nullptr);
        gtk_accel_group_connect(accelerators_.get(), GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE, quit_closure);
        // Ctrl+W closes the window it was pressed in, as the window manager's close button does.
        GClosure* close_closure = g_cclosure_new(
            G_CALLBACK(+[](GtkAccelGroup*, GObject* window, guint, GdkModifierType, gpointer) -> gboolean {
                gtk_window_close(GTK_WINDOW(window));
                return TRUE;
            }),
            nullptr, nullptr);
        gtk_accel_group_connect(accelerators_.get(), GDK_KEY_w, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE, close_closure);

        if (GtkApplication* application = this->application(); application != nullptr) {
            g_signal_connect(application, "command-line",
                             G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer self) -> int {
                                 static_cast<GtkShell*>(self)->later_launch(line);
                                 return 0;
                             }),
                             this);
            // Activation by the desktop without a command line counts as a launch without switches.
            g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                                 auto* shell = static_cast<GtkShell*>(self);
                                 if (shell->options_.later_launch) {
                                     shell->options_.later_launch({});
                                 }
                             }),
                             this);
        }
        return {};
    }

    Result<Window*> create_window(const WindowSpec& spec, PageHooks hooks) override {
        assert_main_thread();
        if (windows_.contains(spec.label)) {
            return fail("A window with this label exists.");
        }
        WindowServices services{context_.get(),
                                &main_thread_,
                                &options_,
                                asset_origin(),
                                menu_.get() != nullptr ? G_MENU_MODEL(menu_.get()) : nullptr,
                                G_ACTION_GROUP(actions_.get()),
                                accelerators_.get(),
                                extra_anchors_,
                                application(),
                                [this](const std::string& label) { retire(label); }};
        auto window = std::make_unique<GtkWebWindow>(spec, std::move(hooks), services);
        Window* raw = window.get();
        windows_.emplace(spec.label, std::move(window));
        return raw;
    }

    Window* find(std::string_view label) override {
        const auto found = windows_.find(std::string(label));
        return found == windows_.end() ? nullptr : found->second.get();
    }

    std::vector<Window*> windows() override {
        std::vector<Window*> out;
        for (auto& [label, window] : windows_) {
            out.push_back(window.get());
        }
        return out;
    }

    Result<void> set_menu(const Menu& menu, std::function<void(const std::string& id)> on_item) override {
        assert_main_thread();
        on_menu_item_ = std::move(on_item);
        GMenu* bar = g_menu_new();
        GMenu* submenu = g_menu_new();
        GMenu* section = g_menu_new();
        for (const MenuItem& item : menu.items) {
            if (item.id.empty()) {
                g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
                g_object_unref(section);
                section = g_menu_new();
                continue;
            }
            if (g_action_map_lookup_action(G_ACTION_MAP(actions_.get()), item.id.c_str()) == nullptr) {
                GSimpleAction* action = g_simple_action_new(item.id.c_str(), nullptr);
                g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction* a, GVariant*, gpointer self) {
                                     auto* shell = static_cast<GtkShell*>(self);
                                     if (shell->on_menu_item_) {
                                         shell->on_menu_item_(g_action_get_name(G_ACTION(a)));
                                     }
                                 }),
                                 this);
                g_action_map_add_action(G_ACTION_MAP(actions_.get()), G_ACTION(action));
                g_object_unref(action);
            }
            g_menu_append(section, item.text.c_str(), ("app." + item.id).c_str());
        }
        GMenuItem* quit = g_menu_item_new("Quit", "app.quit");
        g_menu_item_set_attribute(quit, "accel", "s", "<Primary>q");
        g_menu_append_item(section, quit);
        g_object_unref(quit);
        g_menu_append_section(submenu, nullptr, G_MENU_MODEL(section));
        g_object_unref(section);
        g_menu_append_submenu(bar, menu.title.c_str(), G_MENU_MODEL(submenu));
        g_object_unref(submenu);
        menu_ = Ref<GMenu>::adopt(bar);
        for (auto& [label, window] : windows_) {
            window->install_menu(G_MENU_MODEL(menu_.get()));
        }
        return {};
    }

    void activate_menu_item(const std::string& id) override {
        g_action_group_activate_action(G_ACTION_GROUP(actions_.get()), id.c_str(), nullptr);
    }

    Result<void> run(std::function<Result<void>()> setup) override {
        auto ready = setup();
        if (!ready) {
            return ready;
        }
        if (!windows_.empty()) {
            gtk_main();
        }
        return {};
    }

    void quit() override {
        if (gtk_main_level() > 0) {
            gtk_main_quit();
        }
    }

    runtime::MainThread& main_thread() override { return main_thread_; }

    std::string asset_origin() const override { return linux_gtk::asset_origin; }

private:
    GtkApplication* application() const {
        auto* instance = dynamic_cast<GtkInstance*>(options_.instance);
        return instance != nullptr && instance->primary() ? instance->application : nullptr;
    }

    GtkWebWindow* window_of(WebKitWebView* view) {
        for (auto& [label, window] : windows_) {
            if (view != nullptr && window->view() == view) {
                return window.get();
            }
        }
        return nullptr;
    }

    void count_refused_download(WebKitDownload* download) {
        if (GtkWebWindow* window = window_of(webkit_download_get_web_view(download))) {
            window->count_refused_load();
        }
    }

    bool may_load_packaged(WebKitWebView* view) {
        GtkWebWindow* window = window_of(view);
        if (window != nullptr && window->shows_packaged_interface()) {
            return true;
        }
        if (window != nullptr) {
            window->count_refused_load();
        }
        return false;
    }

    // A later launch handed its command line over; its process ends with the status returned to it.
    void later_launch(GApplicationCommandLine* line) {
        int count = 0;
        const TextList argv(g_application_command_line_get_arguments(line, &count));
        std::vector<std::string> arguments;
        for (int i = 1; i < count; ++i) {
            arguments.emplace_back(argv.get()[i]);
        }
        if (options_.later_launch) {
            options_.later_launch(std::move(arguments));
        }
    }

    // The application ends with the last window a user can see: a hidden window alone would keep it running
    // with nothing on screen and no menu to quit from.
    void retire(const std::string& label) {
        auto node = windows_.extract(label);
        main_thread_.post([window = std::shared_ptr<GtkWebWindow>(std::move(node.mapped()))] {});
        if (std::ranges::none_of(windows_, [](const auto& entry) { return entry.second->visible(); })) {
            quit();
        }
    }

    ShellOptions options_;
    GlibMainThread main_thread_;
    Ref<WebKitWebsiteDataManager> data_manager_;
    Ref<WebKitWebContext> context_;
    GTlsDatabase* extra_anchors_ = nullptr;
    Ref<GSimpleActionGroup> actions_;
    Ref<GtkAccelGroup> accelerators_;
    Ref<GMenu> menu_;
    std::function<void(const std::string&)> on_menu_item_;
    std::map<std::string, std::unique_ptr<GtkWebWindow>, std::less<>> windows_;
};

}  // namespace

}  // namespace linux_gtk

std::unique_ptr<Instance> Instance::claim(const std::string& application_id, const std::string& application_name) {
    linux_gtk::set_own_environment();
    // The desktop entry, the icon and the windows belong together through the identifier: X11 window class and
    // instance name, Wayland app id (from the GtkApplication).
    g_set_prgname(application_id.c_str());
    g_set_application_name(application_name.c_str());
    auto instance = std::make_unique<linux_gtk::GtkInstance>();
    // GtkApplication initialises GTK at registration and ends the process when that fails; without a display
    // the process stays a lone instance and the shell reports the missing display in order.
    if (!gtk_init_check(nullptr, nullptr)) {
        return instance;
    }
    instance->display_opened = true;
    GtkApplication* application = gtk_application_new(application_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    if (linux_gtk::Error error; g_application_register(G_APPLICATION(application), nullptr, error.out())) {
        instance->application = application;
    } else {
        g_object_unref(application);  // a lone instance
    }
    // After the toolkit's start and the application's, each of which sets the class to the name with a capital
    // first letter: the class is what desktops match against the entry's StartupWMClass.
    gdk_set_program_class(application_id.c_str());
    return instance;
}

Result<std::unique_ptr<Shell>, ShellFailure> Shell::create(ShellOptions options) {
    linux_gtk::main_thread_id() = std::this_thread::get_id();
    auto shell = std::make_unique<linux_gtk::GtkShell>(std::move(options));
    auto started = shell->start();
    if (!started) {
        return Failure<ShellFailure>{std::move(started).error()};
    }
    return std::unique_ptr<Shell>(std::move(shell));
}

std::optional<std::filesystem::path> application_data_directory(std::string_view bundle_id) {
    const char* base = g_get_user_data_dir();
    if (base == nullptr || *base == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(base) / std::string(bundle_id);
}

std::optional<std::filesystem::path> downloads_directory() {
    const std::filesystem::path home = g_get_home_dir();
    std::error_code error;
    // Never the home folder itself: xdg-user-dirs names $HOME for a folder the user turned off, and some GLib
    // versions report $HOME for an entry that is missing.
    const auto usable = [&](const std::filesystem::path& folder) {
        return std::filesystem::is_directory(folder, error) && !std::filesystem::equivalent(folder, home, error);
    };
    const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (configured != nullptr && *configured != '\0' && usable(configured)) {
        return std::filesystem::path(configured);
    }
    // Without user-dirs.dirs (no xdg-user-dirs: bare window managers, fresh containers) GLib reports no folder;
    // browsers then save into ~/Downloads when it exists, and so do we.
    if (home.is_absolute() && usable(home / "Downloads")) {
        return home / "Downloads";
    }
    return std::nullopt;
}

namespace {

constexpr char lock_file_name[] = "instance.lock";

class FileLock : public DataFolderLock {
public:
    explicit FileLock(int descriptor) : descriptor_(descriptor) {}
    ~FileLock() override {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int descriptor_;
};

}  // namespace

Result<std::unique_ptr<DataFolderLock>> lock_data_directory(const std::filesystem::path& folder) {
    (void)make_private_folder(folder);  // one that cannot be made is not guarded
    const int descriptor = ::open((folder / lock_file_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return std::unique_ptr<DataFolderLock>(std::make_unique<FileLock>(-1));
    }
    // A lock on the open file, not the file's existence: it goes with the process however that ends.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        const bool held_elsewhere = errno == EWOULDBLOCK;
        ::close(descriptor);
        if (held_elsewhere) {
            return fail("The data folder is in use.");
        }
        return std::unique_ptr<DataFolderLock>(std::make_unique<FileLock>(-1));
    }
    return std::unique_ptr<DataFolderLock>(std::make_unique<FileLock>(descriptor));
}

bool secret_service_present() {
    constexpr char secrets_name[] = "org.freedesktop.secrets";
    constexpr int limit_ms = 5000;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return false;
    }
    const auto ask = [bus](const char* method, GVariant* parameters, const char* type) {
        return g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           method, parameters, G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, limit_ms,
                                           nullptr, nullptr);
    };
    bool present = false;
    if (GVariant* owned = ask("NameHasOwner", g_variant_new("(s)", secrets_name), "(b)")) {
        gboolean has_owner = FALSE;
        g_variant_get(owned, "(b)", &has_owner);
        g_variant_unref(owned);
        present = has_owner != FALSE;
    }
    if (!present) {
        if (GVariant* names = ask("ListActivatableNames", nullptr, "(as)")) {
            GVariantIter* iter = nullptr;
            const gchar* name = nullptr;
            g_variant_get(names, "(as)", &iter);
            while (!present && g_variant_iter_next(iter, "&s", &name)) {
                present = g_strcmp0(name, secrets_name) == 0;
            }
            g_variant_iter_free(iter);
            g_variant_unref(names);
        }
    }
    g_object_unref(bus);
    return present;
}

}  // namespace lumetra::platform
