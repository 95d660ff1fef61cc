/*
 * Brings up GTK and WebKit, hands every window the same set of shared services and runs the main
 * loop until the application ends. Shell::create records the calling thread and runs start, which
 * has to succeed before any other method is used; run then calls the caller's setup and enters the
 * loop if windows exist. Windows borrow pointers to the shell's members and report their end
 * through a callback to retire, which quits once no visible window is left. The menu's Quit and
 * its key, Ctrl+Q, end in the same quit.
 */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data_folder.h"
#include "platform/linux/assets.h"
#include "platform/linux/assistive_listeners.h"
#include "platform/linux/gobject.h"
#include "platform/linux/instance.h"
#include "platform/linux/main_thread.h"
#include "platform/linux/menu.h"
#include "platform/linux/start_checks.h"
#include "platform/linux/window.h"
#include "platform/shell.h"

// The shell: the toolkit started, the one web context every window shares, the windows by label, the
// application's actions and shortcuts.
namespace lumetra::platform {

namespace linux_gtk {

namespace {

// The text fields of both windows are checked in the languages of the user's locale ("en_GB", "de"), each as the
// spelling library names it; WebKit leaves out a language without a dictionary.
void check_spelling(WebKitWebContext* context) {
    // For the locale en_GB.UTF-8 GLib lists "en_GB.UTF-8", "en_GB", "en.UTF-8", "en" and "C"; the
    // filter keeps "en_GB" and "en", dropping names with a codeset or modifier and the plain C
    // locale.
    std::vector<std::string> languages;
    for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
        const std::string_view language(*name);
        if (language == "C" || language == "POSIX" || language.find_first_of(".@") != std::string_view::npos) {
            continue;
        }
        languages.emplace_back(language);
    }
    // Holds pointers into the strings of the vector above, so it is filled only once that vector
    // has stopped growing; growth would move the strings and leave the pointers dangling.
    std::vector<const gchar*> list;
    list.reserve(languages.size() + 1);
    for (const std::string& language : languages) {
        list.push_back(language.c_str());
    }
    // WebKit reads the list up to this null entry, which is the extra place reserved above.
    list.push_back(nullptr);
    webkit_web_context_set_spell_checking_enabled(context, TRUE);
    webkit_web_context_set_spell_checking_languages(context, list.data());
}

// Every window carries the application's icon, also where none is installed (a build run from its tree).
constexpr char packaged_icon[] = "/app/lumetra/icons/app.lumetra.desktop.svg";
constexpr int packaged_icon_size = 256;

void use_packaged_icon() {
    // Null when the resource cannot be loaded; the windows then go without this default icon and
    // the start goes on.
    const auto icon = Ref<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_resource_at_scale(packaged_icon, packaged_icon_size, packaged_icon_size, TRUE, nullptr));
    if (icon) {
        gtk_window_set_default_icon(icon.get());
    }
}

class GtkShell : public Shell {
public:
    explicit GtkShell(ShellOptions options) : options_(std::move(options)) {}

    // The order matters: the listeners' callback and the signal handlers both walk windows_, so
    // they stop first. The windows go while the context, menu and accelerators they borrowed are
    // still alive.
    ~GtkShell() override {
        listeners_.reset();
        signals_.disconnect_all();
        windows_.clear();
    }
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // Runs once, from Shell::create. The first obstacle ends it with a fault that tells the caller
    // which kind it was, and the destructor copes with whatever was not yet made.
    Result<void, ShellFailure> start() {
        // Unlike gtk_init, this returns when there is no display instead of ending the process, so
        // the failure can be reported. The GTK calls below need it to have succeeded.
        if (!gtk_init_check(nullptr, nullptr)) {
            return Failure<ShellFailure>{{ShellFailure::Fault::no_display, missing_display()}};
        }
        use_packaged_icon();
        // Asked only when the sandbox is wanted, and before any folder is made, so a start refused
        // here leaves no WebKit folders behind.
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
        // Without a file of its own the cookie manager keeps cookies in memory, and sign-ins would
        // be lost when the application ends.
        webkit_cookie_manager_set_persistent_storage(
            webkit_website_data_manager_get_cookie_manager(data_manager_.get()), (data + "/cookies.sqlite").c_str(),
            WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
        check_spelling(context_.get());
        if (options_.web_sandbox) {
            // Before the first web process starts: pages then run without the user's files.
            webkit_web_context_set_sandbox_enabled(context_.get(), TRUE);
            // The callback reaches the windows through this shell, so the listeners must not
            // outlive it.
            listeners_ = std::make_unique<AssistiveListeners>([this] {
                for (auto& [label, window] : windows_) {
                    window->restart_page();
                }
            });
        }
        // The scheme is registered on the shared context, which hosted pages use too; the callback
        // decides by the requesting view whether the packaged files may be served.
        register_asset_scheme(context_.get(), options_.content_security_policy,
                              [this](WebKitWebView* view) { return may_load_packaged(view); });
        // No page writes a file on its own: the packaged interface saves through the application, and hosted
        // pages have no business filling the Downloads folder.
        signals_.connect(context_.get(), "download-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer self) {
                             webkit_download_cancel(download);
                             static_cast<GtkShell*>(self)->count_refused_download(download);
                         }),
                         this);
        if (!options_.extra_ca_file.empty()) {
            // Stays null when no file is named or the file cannot be loaded; create_window passes
            // it on as it is.
            extra_anchors_ = Ref<GTlsDatabase>::adopt(g_tls_file_database_new(options_.extra_ca_file.c_str(), nullptr));
        }

        actions_ = Ref<GSimpleActionGroup>::adopt(g_simple_action_group_new());
        accelerators_ = Ref<GtkAccelGroup>::adopt(gtk_accel_group_new());
        const auto quit = Ref<GSimpleAction>::adopt(g_simple_action_new(quit_action, nullptr));
        signals_.connect(
            quit.get(), "activate",
            G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) { static_cast<GtkShell*>(self)->quit(); }), this);
        // Quit belongs to the shell and not to a menu bar: MenuBar skips this name when it
        // replaces actions, so it works before the first menu and across later ones.
        g_action_map_add_action(G_ACTION_MAP(actions_.get()), G_ACTION(quit.get()));
        // The closure starts out floating and the accelerator group takes it over when connected,
        // so it is not released here. Returning TRUE marks the key as handled.
        GClosure* quit_closure =
            g_cclosure_new(G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer self) -> gboolean {
                               static_cast<GtkShell*>(self)->quit();
                               return TRUE;
                           }),
                           this, nullptr);
        gtk_accel_group_connect(accelerators_.get(), GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE, quit_closure);

        if (GtkApplication* application = this->application(); application != nullptr) {
            signals_.connect(application, "command-line",
                             G_CALLBACK(+[](GApplication*, GApplicationCommandLine* line, gpointer self) -> int {
                                 static_cast<GtkShell*>(self)->later_launch(line);
                                 // Becomes the exit status of the process that handed its command
                                 // line over.
                                 return 0;
                             }),
                             this);
            // Activation by the desktop without a command line counts as a launch without switches.
            signals_.connect(application, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                                 auto* shell = static_cast<GtkShell*>(self);
                                 // The callback is optional; without it an activation does nothing
                                 // here.
                                 if (shell->options_.later_launch) {
                                     shell->options_.later_launch({});
                                 }
                             }),
                             this);
        }
        return {};
    }

    // Main thread only. The pointer returned is owned by windows_ and ends when the window is
    // retired or the shell is destroyed, so callers that keep it longer should look the label up
    // again.
    Result<Window*> create_window(const WindowSpec& spec, PageHooks hooks) override {
        assert_main_thread();
        if (windows_.contains(spec.label)) {
            return fail("A window with this label exists.");
        }
        // Mostly borrowed pointers into this shell, which is why the windows have to go before the
        // members do. The menu is null if set_menu has not run yet; set_menu then installs it in
        // the windows already open, so either order works.
        WindowServices services{context_.get(),
                                &main_thread_,
                                &options_,
                                asset_origin(),
                                menu_ != nullptr ? menu_->model() : nullptr,
                                G_ACTION_GROUP(actions_.get()),
                                accelerators_.get(),
                                extra_anchors_.get(),
                                application(),
                                [this](const std::string& label) { retire(label); }};
        auto window = std::make_unique<GtkWebWindow>(spec, std::move(hooks), services);
        // Taken before the move below, which leaves the unique_ptr empty.
        Window* raw = window.get();
        // From here on window_of can match the window's view; until then a request from it would
        // be refused packaged files.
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
        // The new bar is built in full before the old one is destroyed. Its constructor swaps the
        // actions of the same names in the shared group, so those items are answered by the new
        // callback from then on.
        menu_ = std::make_unique<MenuBar>(menu, G_ACTION_MAP(actions_.get()), std::move(on_item));
        for (auto& [label, window] : windows_) {
            window->install_menu(menu_->model());
        }
        return {};
    }

    // Takes the item's bare id, without "app.", and follows the same path as a click: the action's
    // signal, then the callback given to set_menu, or quit for the shell's own action.
    void activate_menu_item(const std::string& id) override {
        g_action_group_activate_action(G_ACTION_GROUP(actions_.get()), id.c_str(), nullptr);
    }

    // A failed setup is returned as it is and the loop never starts.
    Result<void> run(std::function<Result<void>()> setup) override {
        auto ready = setup();
        if (!ready) {
            return ready;
        }
        // With no window there would be no closing window to end the loop, so run returns success
        // at once.
        if (!windows_.empty()) {
            gtk_main();
        }
        return {};
    }

    // Ends the loop but destroys nothing: the windows stay in windows_ until the shell itself
    // goes.
    void quit() override {
        // Windows still open when the application ends close with it: their state is written now.
        for (auto& [label, window] : windows_) {
            window->save_state();
        }
        // gtk_main_quit is an error outside a running loop, and quit can be reached before run has
        // entered one.
        if (gtk_main_level() > 0) {
            gtk_main_quit();
        }
    }

    runtime::MainThread& main_thread() override { return main_thread_; }

    std::string asset_origin() const override { return linux_gtk::asset_origin; }

private:
    // Later launches reach this process only through the claim it was given.
    GtkApplication* application() const { return options_.instance != nullptr ? claimed_application() : nullptr; }

    // Finds the window that owns a view by comparing pointers; a null view, as from a download
    // that belongs to no page, matches none.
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

    // Lets a view load packaged files only if its window shows the packaged interface. A refusal
    // is counted on the window, if there is one; a view of no known window is refused without a
    // count.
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
        // Owns the argument list, whose strings are copied below before it is released.
        const TextList argv(g_application_command_line_get_arguments(line, &count));
        std::vector<std::string> arguments;
        // Starts at 1 because entry 0 is the program's name: "lumetra --x" hands on just "--x".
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
        // The label must be in windows_, since an empty node has nothing to take. Extracting
        // removes the window from the map without destroying it, so the visibility check and quit
        // below no longer see it.
        auto node = windows_.extract(label);
        // The window itself calls this while closing, so destroying it here would pull it out from
        // under its own code. The empty task keeps it alive until the main loop has run and
        // dropped the task; the shared_ptr makes the lambda copyable.
        main_thread_.post([window = std::shared_ptr<GtkWebWindow>(std::move(node.mapped()))] {});
        // Also true for an empty map, so closing the only window quits. With one visible and one
        // hidden window, closing the visible one quits as well, and quit saves the hidden one's
        // state.
        if (std::ranges::none_of(windows_, [](const auto& entry) { return entry.second->visible(); })) {
            quit();
        }
    }

    ShellOptions options_;
    // Windows hold a pointer to this and retire posts to it, so it is declared ahead of them.
    GlibMainThread main_thread_;
    Ref<WebKitWebsiteDataManager> data_manager_;
    Ref<WebKitWebContext> context_;
    Ref<GTlsDatabase> extra_anchors_;
    Ref<GSimpleActionGroup> actions_;
    Ref<GtkAccelGroup> accelerators_;
    std::unique_ptr<MenuBar> menu_;
    std::map<std::string, std::unique_ptr<GtkWebWindow>, std::less<>> windows_;
    std::unique_ptr<AssistiveListeners> listeners_;
    SignalConnections signals_;
};

}  // namespace

}  // namespace linux_gtk

Result<std::unique_ptr<Shell>, ShellFailure> Shell::create(ShellOptions options) {
    // Whichever thread calls this becomes the main thread, so it must be the one that later calls
    // run; it is recorded before start so that everything after can rely on it.
    linux_gtk::main_thread_id() = std::this_thread::get_id();
    auto shell = std::make_unique<linux_gtk::GtkShell>(std::move(options));
    auto started = shell->start();
    // The half-started shell is destroyed on this return, and the caller gets only the fault and
    // its text.
    if (!started) {
        return Failure<ShellFailure>{std::move(started).error()};
    }
    return std::unique_ptr<Shell>(std::move(shell));
}

}  // namespace lumetra::platform
