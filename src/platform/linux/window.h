#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/gobject.h"
#include "platform/linux/main_thread.h"
#include "platform/shell.h"

namespace lumetra::platform::linux_gtk {

// What outlives a page for the channels opened from it: the epoch moves whenever the page goes away
// (navigation, reload, close, crash), so a worker can tell from any thread that its page is gone.
struct PageLease {
    std::atomic<std::uint64_t> epoch{0};
    WebKitWebView* view = nullptr;           // main thread only; null once the window is gone
    std::vector<std::string> pending_calls;  // main thread only: commands whose calls are not answered yet
};

// The page zoom a window allows.
inline constexpr double smallest_zoom = 0.5;
inline constexpr double largest_zoom = 3.0;

using UserScript = Owned<WebKitUserScript, webkit_user_script_unref>;

// Adds a script run at document start in the top frame.
void add_start_script(WebKitUserContentManager* manager, const std::string& source);

struct WindowServices {
    WebKitWebContext* context;
    GlibMainThread* main_thread;
    const ShellOptions* options;
    std::string asset_origin;
    GMenuModel* menu;  // may be null until the menu is set
    GActionGroup* actions;
    GtkAccelGroup* accelerators;
    GTlsDatabase* extra_anchors;  // may be null
    GtkApplication* application;  // may be null: no single instance
    std::function<void(const std::string& label)> on_destroyed;
};

// load_failure.cpp: the sentence a failure page gives for a failed load, empty when the failure is none to show.
std::string load_failure_cause(const GError* error, const std::string& failing_uri);
std::string certificate_failure_cause();

class GtkWebWindow : public Window {
public:
    GtkWebWindow(const WindowSpec& spec, PageHooks hooks, const WindowServices& services);
    ~GtkWebWindow() override;
    GtkWebWindow(const GtkWebWindow&) = delete;
    GtkWebWindow& operator=(const GtkWebWindow&) = delete;

    // The window behind an interface this backend handed out; null for any other (main thread only).
    static GtkWebWindow* of(const Window& window);

    const std::string& label() const override { return label_; }
    // The toplevel, null once destroyed.
    GtkWidget* widget() const { return window_; }
    // The page's view, null once destroyed.
    WebKitWebView* view() const { return view_; }
    // Windows with the command bridge show the packaged interface; no other view is served its files.
    bool shows_packaged_interface() const { return hooks_.command_bridge; }
    // A load the shell refused on this window's behalf (a download, a packaged file), counted with the refused
    // navigations.
    void count_refused_load() { ++refused_navigations_; }
    // The hand-over addresses are kept out of subframes (their content filter is in place).
    bool hand_over_guarded() const { return hand_over_->guarded; }
    // Whether the script context of the last bridge message is still alive: WebKit retires it once unused, and
    // nothing of ours may keep it.
    bool script_context_alive() { return script_context_.alive(); }
    Result<void> navigate(const std::string& url) override;
    Result<void> show() override;
    Result<void> hide() override;
    Result<void> focus() override;
    bool visible() const override;
    std::string current_url() const override;
    std::string title() const override;
    std::pair<int, int> inner_size() const override;
    void evaluate(const std::string& script, std::function<void(Result<std::string>)> done) override;
    void evaluate_isolated(const std::string& script, std::function<void(Result<void>)> done) override;
    void snapshot(const std::filesystem::path& png, std::function<void(Result<void>)> done) override;
    void close() override;
    void cookies_for(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) override;
    void set_cookie(const Cookie& cookie, std::function<void(Result<void>)> done) override;
    void delete_cookie(const Cookie& cookie, std::function<void(Result<void>)> done) override;

    std::size_t refused_navigations() const override;
    std::vector<std::string> pending_calls() const override;
    void end_page_process() override;

    void install_menu(GMenuModel* menu);
    // Starts the page in a new process and loads it again, an end the user is not told about (the page's new
    // process learns which accessibility events are wanted now).
    void restart_page();

    // Writes the window's size, maximised state and zoom to the data folder (window_state.cpp); the shell calls it
    // for every window before it quits, and a window for itself when it closes.
    void save_state();
    double zoom_level() const;
    // The find bar: open, its text and its match count (find_bar.cpp).
    bool find_bar_open() const;
    std::string find_text() const;
    std::string find_count() const;
    // Whether the window shows the local failure page or the message of a page that stopped twice.
    bool shows_load_failure() const { return showing_failure_; }
    bool shows_stopped_page() const;

private:
    bool has_page() const;
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer);
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer);
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char*, GError*, gpointer);
    static gboolean on_tls_error(WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags, gpointer);
    static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer);
    static void on_destroy(GtkWidget*, gpointer);
    static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer);
    // page_chrome.cpp
    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
    static void on_page_title(WebKitWebView*, GParamSpec*, gpointer);
    static void on_view_focused(AtkObject*, gchar*, gboolean, gpointer);

    // bridge.cpp
    void open_bridge(WebKitUserContentManager* manager);
    bool from_packaged_page() const;
    // hand_over_filter.cpp
    void guard_hand_over_addresses();
    bool is_hand_over_address(const std::string& url) const;

    // window_state.cpp: read before the window is shown; the size follows the window while it is not maximised.
    void restore_state();
    // The default size and the page's least size shrunk to the screen's work area where they would not fit.
    void fit_to_screen();
    void track_state();
    static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer);
    static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer);
    // zoom.cpp
    void zoom_by(int steps);
    void zoom_reset();
    static gboolean on_scroll(GtkWidget*, GdkEventScroll*, gpointer);
    // shortcuts.cpp: the window's actions and their keys, and the window listing them.
    void install_shortcuts();
    void run_action(std::string_view name);
    void show_shortcuts();
    void print_page();
    void reload_page();
    static gboolean on_unclaimed_key(GtkWidget*, GdkEventKey*, gpointer);
    // find_bar.cpp
    void build_find_bar();
    void open_find_bar();
    void close_find_bar();
    void find_next(bool backwards);
    static void on_find_changed(GtkSearchEntry*, gpointer);
    static void on_find_activate(GtkEntry*, gpointer);
    static void on_find_stop(GtkSearchEntry*, gpointer);
    static gboolean on_find_key(GtkWidget*, GdkEventKey*, gpointer);
    static void on_counted(WebKitFindController*, guint, gpointer);
    static void on_not_found(WebKitFindController*, gpointer);
    // load_failure.cpp: a hosted page that cannot load is replaced by a local page saying why, tried again when the
    // network comes back or the window is shown again; a page whose process ends reloads once by itself.
    bool show_load_failure(const std::string& failing_uri, const std::string& cause);
    void retry_failed_load();
    void page_process_ended();
    void show_stopped_page();
    static void on_network_changed(GNetworkMonitor*, gboolean, gpointer);
    static gboolean on_shown_again(GtkWidget*, GdkEvent*, gpointer);

    void end_page();
    void keep_keyboard_focus();
    std::string resolve(const std::string& url) const;

    std::string label_;
    std::string title_;  // the window's own, shown while its page names none
    PageHooks hooks_;
    WindowServices services_;
    int min_width_;
    int min_height_;
    GtkWidget* window_ = nullptr;  // owned by GTK's toplevel list until destroyed
    GtkWidget* box_ = nullptr;
    WebKitWebView* view_ = nullptr;
    Ref<WebKitUserContentManager> manager_;
    std::size_t refused_navigations_ = 0;
    WeakRef script_context_;
    bool load_failed_ = false;
    // Window state: the size to save (the window's own, without decorations), whether the saved one was restored.
    int saved_width_ = 0;
    int saved_height_ = 0;
    bool maximised_ = false;
    bool size_known_ = false;
    bool size_restored_ = false;
    GtkWidget* stack_ = nullptr;            // the page, or the message of a page that stopped
    GtkWidget* stopped_message_ = nullptr;  // made when first needed
    GtkWidget* stopped_button_ = nullptr;
    Ref<GSimpleActionGroup> window_actions_;
    Ref<GtkAccelGroup> window_keys_;
    GtkWidget* search_bar_ = nullptr;
    GtkWidget* search_entry_ = nullptr;
    GtkWidget* match_count_ = nullptr;
    GtkWidget* shortcuts_window_ = nullptr;
    // The failure page: the address that failed, tried again on request; whether the next load start is its own.
    std::string failing_uri_;
    bool failure_page_loading_ = false;
    bool showing_failure_ = false;
    bool retrying_ = false;
    // When the page's process last ended without being asked to (monotonic microseconds), 0 when it has not.
    gint64 last_page_end_ = 0;
    bool restarting_page_ = false;
    // Lets a deferred step find out whether the window is still there.
    std::shared_ptr<GtkWebWindow*> self_ = std::make_shared<GtkWebWindow*>(this);
    // The hand-over filter's state, shared with its compilation, which may finish after the window is gone.
    struct HandOverGuard {
        bool compiling = false;
        bool guarded = false;
        WebKitWebView* view = nullptr;
        std::string deferred;  // the address asked for while compiling, loaded once the filter is in place
    };
    std::shared_ptr<HandOverGuard> hand_over_ = std::make_shared<HandOverGuard>();
    std::shared_ptr<PageLease> lease_ = std::make_shared<PageLease>();
    // Every handler this window connected, on the window, the view and the content manager. The content manager
    // can outlive the window (a bridge message already queued for it), so all of them go with this object.
    SignalConnections signals_;
};

}  // namespace lumetra::platform::linux_gtk
