#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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

    // bridge.cpp
    void open_bridge(WebKitUserContentManager* manager);
    bool from_packaged_page() const;
    // hand_over_filter.cpp
    void guard_hand_over_addresses();
    bool is_hand_over_address(const std::string& url) const;

    void end_page();
    std::string resolve(const std::string& url) const;

    std::string label_;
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
