#include "platform/linux/window.h"

#include <cairo.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "platform/page_script.h"

namespace lumetra::platform::linux_gtk {

namespace {

constexpr char bridge_handler[] = "lumetra";
constexpr char bridge_script[] = "bridge.js";
constexpr std::string_view bridge_refused = "The command bridge is not available to this page.";
// How a refused call is listed among the calls not answered yet.
constexpr std::string_view refused_call = "(refused)";
// The script world of scripts the application runs apart from the page's own.
constexpr char isolated_world[] = "lumetra-application";
constexpr std::string_view no_page_yet = "The window has no page yet.";

void add_start_script(WebKitUserContentManager* manager, const std::string& source) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// Where compiled content filters are kept, below the shell's data folder.
constexpr char content_filter_folder[] = "webkit-cache/content-filters";

// A content-filter rule that blocks exactly this address (the filter's expressions are regular expressions).
Json blocking_rule(const std::string& address) {
    std::string pattern = "^";
    for (const char c : address) {
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            pattern += '\\';
        }
        pattern += c;
    }
    pattern += '$';
    return {{"trigger", {{"url-filter", pattern}, {"url-filter-is-case-sensitive", true}}},
            {"action", {{"type", "block"}}}};
}

// The page's bridge unwraps {"ok": value} or {"error": message, "kind": kind}.
std::string envelope(const Result<std::string>& answer) {
    if (answer) {
        return "{\"ok\":" + *answer + "}";
    }
    const Message& failure = answer.error();
    return to_text(Json{{"error", static_cast<const std::string&>(failure)}, {"kind", kind_name(failure.kind())}});
}

// Notifications a channel may have on their way to its page before its worker waits: a stream that arrives
// faster than the page takes it is held back instead of growing the main thread's queue.
constexpr int channel_backlog_limit = 64;
constexpr auto backlog_recheck = std::chrono::milliseconds(100);

// Tells the page's bridge that a channel has a notification waiting.
constexpr std::string_view deliver_script = "window.__lumetraDeliver(\"__LUMETRA_CHANNEL__\")";
constexpr std::string_view channel_value = "__LUMETRA_CHANNEL__";

// One bridge call's reply. Only the reply object is kept past the message's handler: WebKit documents it as
// safe to hold. The answer goes back as the reply's text, which needs no script value in this process. A reply
// value would have to be made in WebKit's shared script context, which WebKit retires after ten seconds unused;
// a call that kept that context and answered later made its value in a retired context and then dropped the
// context's last reference, tearing the window process's JavaScript machine down under WebKit. The page's
// bridge reads the envelope from the text. WebKit objects are released on the main thread only, and a call that
// loses its answer (its task dropped unrun) still settles the page's promise.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, std::shared_ptr<PageLease> lease, std::string command,
                 GlibMainThread* main_thread, std::string unanswered)
        : reply_(webkit_script_message_reply_ref(reply)),
          lease_(std::move(lease)),
          command_(std::move(command)),
          main_thread_(main_thread),
          unanswered_(std::move(unanswered)) {
        lease_->pending_calls.push_back(command_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    ~PendingReply() {
        if (reply_ == nullptr) {
            return;
        }
        runtime::run_on_main_thread(
            *main_thread_, [reply = reply_, lease = std::move(lease_), command = std::move(command_),
                            unanswered = std::move(unanswered_)] { answer(reply, lease, command, fail(unanswered)); });
    }

    // Main thread only.
    void finish(const Result<std::string>& result) {
        if (reply_ == nullptr) {
            return;
        }
        answer(std::exchange(reply_, nullptr), lease_, command_, result);
    }

private:
    static void answer(WebKitScriptMessageReply* reply, const std::shared_ptr<PageLease>& lease,
                       const std::string& command, const Result<std::string>& result) {
        webkit_script_message_reply_return_error_message(reply, envelope(result).c_str());
        webkit_script_message_reply_unref(reply);
        auto& pending = lease->pending_calls;
        if (auto found = std::find(pending.begin(), pending.end(), command); found != pending.end()) {
            pending.erase(found);
        }
    }

    WebKitScriptMessageReply* reply_;
    std::shared_ptr<PageLease> lease_;
    std::string command_;
    GlibMainThread* main_thread_;
    std::string unanswered_;
};

// Answers the call from whichever thread its command finishes on.
std::function<void(Result<std::string>)> answer_from_any_thread(std::shared_ptr<PendingReply> pending,
                                                                GlibMainThread* main_thread) {
    return [pending = std::move(pending), main_thread](Result<std::string> answer) mutable {
        // The task holds the only reference left here, so the reply goes on the main thread.
        runtime::run_on_main_thread(
            *main_thread, [pending = std::move(pending), answer = std::move(answer)] { pending->finish(answer); });
    };
}

// One channel to the page that opened it: notifications reach that page in order while it is shown, and a worker
// that runs ahead of the page waits for it.
class PageChannel : public std::enable_shared_from_this<PageChannel> {
public:
    PageChannel(std::shared_ptr<PageLease> lease, std::uint64_t epoch, std::uint64_t id, GlibMainThread* main_thread)
        : lease_(std::move(lease)), epoch_(epoch), id_(id), main_thread_(main_thread) {}

    bool alive() const { return lease_->epoch.load() == epoch_; }

    // Any thread; false once the page is gone.
    bool notify() {
        {
            std::unique_lock lock(mutex_);
            while (undelivered_ >= channel_backlog_limit && alive()) {
                drained_.wait_for(lock, backlog_recheck);
            }
            if (!alive()) {
                return false;
            }
            ++undelivered_;
        }
        main_thread_->post([self = shared_from_this()] { self->deliver(); });
        return true;
    }

private:
    // Main thread.
    void deliver() {
        if (lease_->view == nullptr || !alive()) {
            delivered();
            return;
        }
        const auto script = fill_script(deliver_script, {{channel_value, id_}});
        if (!script) {
            delivered();
            return;
        }
        const Completion finished = on_completion([self = shared_from_this()](GObject* view, GAsyncResult* result) {
            // The value is not read: released at once.
            Ref<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
            self->delivered();
        });
        webkit_web_view_evaluate_javascript(lease_->view, script->c_str(), -1, nullptr, nullptr, nullptr,
                                            finished.callback, finished.data);
    }

    void delivered() {
        {
            std::lock_guard lock(mutex_);
            --undelivered_;
        }
        drained_.notify_all();
    }

    std::shared_ptr<PageLease> lease_;
    std::uint64_t epoch_;
    std::uint64_t id_;
    GlibMainThread* main_thread_;
    std::mutex mutex_;
    std::condition_variable drained_;
    int undelivered_ = 0;
};

// Channels opened by a call belong to the page that made it, as it is now.
std::function<BridgeCall::ChannelEnds(std::uint64_t)> channel_opener(std::shared_ptr<PageLease> lease,
                                                                     GlibMainThread* main_thread) {
    const std::uint64_t epoch = lease->epoch.load();
    return [lease = std::move(lease), epoch, main_thread](std::uint64_t id) -> BridgeCall::ChannelEnds {
        auto channel = std::make_shared<PageChannel>(lease, epoch, id, main_thread);
        return {[channel] { return channel->notify(); }, [channel] { return channel->alive(); }};
    };
}

struct CallText {
    std::string command;
    std::string arguments;
};

// A call is [command, arguments as JSON text].
std::optional<CallText> read_call(JSCValue* value) {
    if (!jsc_value_is_array(value)) {
        return std::nullopt;
    }
    auto text_at = [value](unsigned index) -> std::optional<std::string> {
        const auto item = Ref<JSCValue>::adopt(jsc_value_object_get_property_at_index(value, index));
        if (!jsc_value_is_string(item.get())) {
            return std::nullopt;
        }
        const Text text(jsc_value_to_string(item.get()));
        return std::string(text.get());
    };
    auto command = text_at(0);
    auto arguments = text_at(1);
    if (!command || !arguments) {
        return std::nullopt;
    }
    return CallText{std::move(*command), std::move(*arguments)};
}

}  // namespace

GtkWebWindow::GtkWebWindow(const WindowSpec& spec, PageHooks hooks, const WindowServices& services)
    : label_(spec.label),
      hooks_(std::move(hooks)),
      services_(services),
      min_width_(spec.min_width),
      min_height_(spec.min_height) {
    assert_main_thread();
    manager_ = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitUserContentManager* manager = manager_.get();
    if (hooks_.command_bridge) {
        add_start_script(manager, packaged_script(bridge_script).value_or(""));
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, bridge_handler, nullptr);
        g_signal_connect(manager, "script-message-with-reply-received::lumetra", G_CALLBACK(&on_bridge_message), this);
    }
    for (const std::string& script : hooks_.start_scripts) {
        add_start_script(manager, script);
    }
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", services_.context, "user-content-manager", manager, nullptr));
    lease_->view = view_;

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // These pages are documents and forms: drawing them without GPU compositing spares every web process its
    // GL context (about a quarter of both windows' memory), and they use no back-forward cache, 3D or audio.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);

    g_signal_connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(&on_create), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(&on_tls_error), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(&on_load_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&on_process_terminated), this);
    guard_hand_over_addresses();
    // The page starts loading before the window around it is built: its web process then starts sooner.
    if (!spec.url.empty()) {
        webkit_web_view_load_uri(view_, resolve(spec.url).c_str());
    }

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    if (services_.application != nullptr) {
        // Gives the window the application identifier the desktop entry names (Wayland app id, D-Bus path).
        gtk_window_set_application(GTK_WINDOW(window_), services_.application);
    }
    gtk_widget_insert_action_group(window_, "app", services_.actions);
    gtk_window_add_accel_group(GTK_WINDOW(window_), services_.accelerators);
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box_);
    gtk_widget_set_size_request(GTK_WIDGET(view_), spec.min_width, spec.min_height);
    gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
    if (services_.menu != nullptr) {
        install_menu(services_.menu);
    }
    g_signal_connect(window_, "destroy", G_CALLBACK(&on_destroy), this);
    gtk_widget_show_all(window_);
}

GtkWebWindow::~GtkWebWindow() {
    if (window_ != nullptr) {
        // Disconnect first: the destroy handler must not reach a window object that is going away.
        disconnect_handlers();
        gtk_widget_destroy(window_);
    }
    disconnect_handlers();
    end_page();
    lease_->view = nullptr;
    hand_over_->view = nullptr;
}

// The content manager can outlive the window (a bridge message already queued for it), so every handler
// that names this object goes with it.
void GtkWebWindow::disconnect_handlers() {
    if (window_ != nullptr) {
        g_signal_handlers_disconnect_by_data(window_, this);
    }
    if (view_ != nullptr) {
        g_signal_handlers_disconnect_by_data(view_, this);
    }
    if (manager_) {
        g_signal_handlers_disconnect_by_data(manager_.get(), this);
    }
}

void GtkWebWindow::install_menu(GMenuModel* menu) {
    GtkWidget* bar = gtk_menu_bar_new_from_model(menu);
    gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
    gtk_widget_show_all(bar);
    // The size given is that of the page; the menu bar comes on top of it.
    int bar_height = 0;
    gtk_widget_get_preferred_height(bar, nullptr, &bar_height);
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(GTK_WINDOW(window_), &width, &height);
    gtk_window_resize(GTK_WINDOW(window_), width, height + bar_height);
}

std::string GtkWebWindow::resolve(const std::string& url) const {
    if (url.find(':') != std::string::npos) {
        return url;
    }
    return services_.asset_origin + "/" + url;
}

void GtkWebWindow::end_page() {
    lease_->epoch.fetch_add(1);
}

Result<void> GtkWebWindow::navigate(const std::string& url) {
    assert_main_thread();
    if (view_ == nullptr) {
        return fail("The window is gone.");
    }
    if (hand_over_->compiling) {
        // The filter comes first, so every page the window shows is already under it.
        hand_over_->deferred = resolve(url);
        return {};
    }
    webkit_web_view_load_uri(view_, resolve(url).c_str());
    return {};
}

Result<void> GtkWebWindow::show() {
    assert_main_thread();
    gtk_widget_show(window_);
    return {};
}

Result<void> GtkWebWindow::hide() {
    assert_main_thread();
    gtk_widget_hide(window_);
    return {};
}

Result<void> GtkWebWindow::focus() {
    assert_main_thread();
    gtk_window_present(GTK_WINDOW(window_));
    return {};
}

bool GtkWebWindow::visible() const {
    return window_ != nullptr && gtk_widget_get_visible(window_);
}

// A window made without an address has no page until it is navigated; a script run there would make the engine
// set up an empty page whose start races the first navigation.
bool GtkWebWindow::has_page() const {
    return view_ != nullptr && webkit_web_view_get_uri(view_) != nullptr;
}

std::string GtkWebWindow::current_url() const {
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    return uri != nullptr ? uri : "";
}

std::string GtkWebWindow::title() const {
    const char* text = window_ != nullptr ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
    return text != nullptr ? text : "";
}

std::pair<int, int> GtkWebWindow::inner_size() const {
    GtkAllocation allocation{};
    gtk_widget_get_allocation(GTK_WIDGET(view_), &allocation);
    return {allocation.width, allocation.height};
}

namespace {

// Why a script gave no value.
std::string script_failure(const Error& error) {
    return error ? error.get()->message : "script failed";
}

}  // namespace

void GtkWebWindow::evaluate(const std::string& script, std::function<void(Result<std::string>)> done) {
    assert_main_thread();
    if (!has_page()) {
        done(fail(std::string(no_page_yet)));
        return;
    }
    const Completion finished = on_completion([done = std::move(done)](GObject* source, GAsyncResult* result) {
        Error error;
        const auto value = Ref<JSCValue>::adopt(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        if (!value) {
            done(fail(script_failure(error)));
            return;
        }
        const Text json(jsc_value_to_json(value.get(), 0));
        done(std::string(json ? json.get() : "null"));
    });
    webkit_web_view_call_async_javascript_function(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                   nullptr, nullptr, nullptr, finished.callback, finished.data);
}

void GtkWebWindow::evaluate_isolated(const std::string& script, std::function<void(Result<void>)> done) {
    assert_main_thread();
    if (!has_page()) {
        done(fail(std::string(no_page_yet)));
        return;
    }
    const Completion finished = on_completion([done = std::move(done)](GObject* source, GAsyncResult* result) {
        Error error;
        const auto value = Ref<JSCValue>::adopt(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
        done(value ? Result<void>() : Result<void>(fail(script_failure(error))));
    });
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), isolated_world,
                                        nullptr, nullptr, finished.callback, finished.data);
}

void GtkWebWindow::snapshot(const std::filesystem::path& png, std::function<void(Result<void>)> done) {
    assert_main_thread();
    if (!has_page()) {
        done(fail(std::string(no_page_yet)));
        return;
    }
    const Completion finished = on_completion([png, done = std::move(done)](GObject* source, GAsyncResult* result) {
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (surface == nullptr) {
            done(fail("No snapshot."));
            return;
        }
        const cairo_status_t status = cairo_surface_write_to_png(surface, png.c_str());
        cairo_surface_destroy(surface);
        done(status == CAIRO_STATUS_SUCCESS ? Result<void>() : Result<void>(fail("Snapshot not written.")));
    });
    webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                                 finished.callback, finished.data);
}

void GtkWebWindow::close() {
    assert_main_thread();
    if (window_ != nullptr) {
        gtk_widget_destroy(window_);  // the destroy handler retires this window
    }
}

namespace {

WebKitCookieManager* cookie_manager(WebKitWebContext* context) {
    return webkit_website_data_manager_get_cookie_manager(webkit_web_context_get_website_data_manager(context));
}

SoupCookie* to_soup(const Cookie& cookie) {
    SoupCookie* soup =
        soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1);
    soup_cookie_set_secure(soup, cookie.secure);
    soup_cookie_set_http_only(soup, cookie.http_only);
    return soup;
}

using CookieChange = void (*)(WebKitCookieManager*, SoupCookie*, GCancellable*, GAsyncReadyCallback, gpointer);
using CookieChangeFinish = gboolean (*)(WebKitCookieManager*, GAsyncResult*, GError**);

// Adds or deletes one cookie: `start` and `finish` are the cookie manager's pair for the change.
void change_cookie(WebKitCookieManager* manager, const Cookie& cookie, std::function<void(Result<void>)> done,
                   CookieChange start, CookieChangeFinish finish) {
    SoupCookie* soup = to_soup(cookie);
    const Completion finished = on_completion([done = std::move(done), finish](GObject* source, GAsyncResult* result) {
        Error error;
        const gboolean ok = finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
        done(ok ? Result<void>() : Result<void>(fail("The cookie store refused the change.")));
    });
    start(manager, soup, nullptr, finished.callback, finished.data);
    soup_cookie_free(soup);
}

}  // namespace

void GtkWebWindow::cookies_for(const std::string& url, std::function<void(Result<std::vector<Cookie>>)> done) {
    assert_main_thread();
    const Completion finished = on_completion([done = std::move(done)](GObject* source, GAsyncResult* result) {
        Error error;
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source), result, error.out());
        if (error) {
            done(fail("The cookie store could not be read."));
            return;
        }
        std::vector<Cookie> cookies;
        for (GList* item = list; item != nullptr; item = item->next) {
            auto* soup = static_cast<SoupCookie*>(item->data);
            const char* domain = soup_cookie_get_domain(soup);
            const char* path = soup_cookie_get_path(soup);
            cookies.push_back(Cookie{soup_cookie_get_name(soup), soup_cookie_get_value(soup),
                                     domain != nullptr ? domain : "", path != nullptr ? path : "",
                                     soup_cookie_get_secure(soup) != FALSE, soup_cookie_get_http_only(soup) != FALSE});
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        done(std::move(cookies));
    });
    webkit_cookie_manager_get_cookies(cookie_manager(services_.context), url.c_str(), nullptr, finished.callback,
                                      finished.data);
}

void GtkWebWindow::set_cookie(const Cookie& cookie, std::function<void(Result<void>)> done) {
    assert_main_thread();
    change_cookie(cookie_manager(services_.context), cookie, std::move(done), &webkit_cookie_manager_add_cookie,
                  &webkit_cookie_manager_add_cookie_finish);
}

void GtkWebWindow::delete_cookie(const Cookie& cookie, std::function<void(Result<void>)> done) {
    assert_main_thread();
    change_cookie(cookie_manager(services_.context), cookie, std::move(done), &webkit_cookie_manager_delete_cookie,
                  &webkit_cookie_manager_delete_cookie_finish);
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                        gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        ++self->refused_navigations_;
        if (self->hooks_.new_window) {
            self->hooks_.new_window(url);
        }
        return TRUE;
    }
    if (self->is_hand_over_address(url)) {
        // The navigation action does not say which frame it is for. Once the filter stops these addresses in
        // every frame, the load goes on to fail there, and only the main frame's failure is reported back.
        if (self->hand_over_->guarded) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        webkit_policy_decision_ignore(decision);
        ++self->refused_navigations_;
        if (self->hooks_.handed_over) {
            self->hooks_.handed_over(url);
        }
        return TRUE;
    }
    if (self->hooks_.allow_navigation && !self->hooks_.allow_navigation(url)) {
        webkit_policy_decision_ignore(decision);
        ++self->refused_navigations_;
        return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    ++self->refused_navigations_;
    if (self->hooks_.new_window && uri != nullptr) {
        self->hooks_.new_window(uri);
    }
    return nullptr;  // the shell never opens a window for a page
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (event == WEBKIT_LOAD_STARTED) {
        self->end_page();
        self->load_failed_ = false;
    } else if (event == WEBKIT_LOAD_FINISHED) {
        if (!self->load_failed_ && self->hooks_.load_finished) {
            const char* uri = webkit_web_view_get_uri(view);
            self->hooks_.load_finished(uri != nullptr ? uri : "");
        }
        if (self->hooks_.load_ended) {
            self->hooks_.load_ended();
        }
    }
}

// A failed load also finishes; only a load that succeeded reaches the owner's hook. The main frame's navigation
// to a hand-over address fails at the content filter, and is handed over from here, leaving the page as it was.
gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    self->load_failed_ = true;
    if (failing_uri == nullptr || !self->is_hand_over_address(failing_uri)) {
        return FALSE;
    }
    ++self->refused_navigations_;
    if (self->hooks_.handed_over) {
        self->hooks_.handed_over(failing_uri);
    }
    return TRUE;  // no error page
}

// A development build trusts one extra anchor; a chain that verifies against it for this host is accepted.
gboolean GtkWebWindow::on_tls_error(WebKitWebView* view, char* failing_uri, GTlsCertificate* certificate,
                                    GTlsCertificateFlags, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (self->services_.extra_anchors == nullptr) {
        return FALSE;
    }
    const Uri uri(g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr));
    if (!uri || g_uri_get_host(uri.get()) == nullptr) {
        return FALSE;
    }
    const std::string host = g_uri_get_host(uri.get());
    const int port = g_uri_get_port(uri.get());
    const auto identity = Ref<GSocketConnectable>::adopt(
        g_network_address_new(host.c_str(), static_cast<guint16>(port > 0 ? port : 443)));
    const GTlsCertificateFlags problems = g_tls_database_verify_chain(
        self->services_.extra_anchors, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(), nullptr,
        G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
    if (problems != 0) {
        return FALSE;
    }
    webkit_web_context_allow_tls_certificate_for_host(self->services_.context, certificate, host.c_str());
    webkit_web_view_load_uri(view, failing_uri);
    return TRUE;
}

void GtkWebWindow::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<GtkWebWindow*>(data)->end_page();
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    self->disconnect_handlers();
    self->end_page();
    self->lease_->view = nullptr;
    self->hand_over_->view = nullptr;
    self->window_ = nullptr;
    self->view_ = nullptr;
    // Last: the owner deletes this window object.
    self->services_.on_destroyed(self->label_);
}

gboolean GtkWebWindow::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                         gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    const ShellOptions& options = *self->services_.options;
    GlibMainThread* main_thread = self->services_.main_thread;
    auto call = self->from_packaged_page() ? read_call(value) : std::nullopt;
    self->script_context_.set(jsc_value_get_context(value));
    auto pending = std::make_shared<PendingReply>(reply, self->lease_, call ? call->command : std::string(refused_call),
                                                  main_thread, options.unanswered_call);
    if (!call) {
        pending->finish(fail(std::string(bridge_refused)));
        return TRUE;
    }
    BridgeCall bridge_call{call->command, std::move(call->arguments), answer_from_any_thread(pending, main_thread),
                           channel_opener(self->lease_, main_thread)};
    if (!options.commands(std::move(bridge_call))) {
        pending->finish(fail(options.unknown_command(call->command)));
    }
    return TRUE;
}

// Only the packaged pages may call.
bool GtkWebWindow::from_packaged_page() const {
    const std::string page = current_url();
    const std::string& origin = services_.asset_origin;
    return page.size() > origin.size() && page.compare(0, origin.size(), origin) == 0 && page[origin.size()] == '/';
}

bool GtkWebWindow::is_hand_over_address(const std::string& url) const {
    return std::find(hooks_.hand_over_addresses.begin(), hooks_.hand_over_addresses.end(), url) !=
           hooks_.hand_over_addresses.end();
}

// Compiles a content filter that blocks the hand-over addresses in every frame. Until it is in place the
// policy decision hands over every navigation to one, whatever its frame.
void GtkWebWindow::guard_hand_over_addresses() {
    if (hooks_.hand_over_addresses.empty()) {
        return;
    }
    Json rules = Json::array();
    for (const std::string& address : hooks_.hand_over_addresses) {
        rules.push_back(blocking_rule(address));
    }
    const std::string source = to_text(rules);
    GBytes* bytes = g_bytes_new(source.data(), source.size());
    const std::string folder = (services_.options->data_directory / content_filter_folder).string();
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(folder.c_str());
    hand_over_->compiling = true;
    hand_over_->view = view_;
    const Completion finished = on_completion(
        [manager = manager_, weak_guard = std::weak_ptr(hand_over_)](GObject* source_object, GAsyncResult* result) {
            Error error;  // without the filter, navigations are handed over from the policy decision
            WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
                WEBKIT_USER_CONTENT_FILTER_STORE(source_object), result, error.out());
            if (filter != nullptr) {
                webkit_user_content_manager_add_filter(manager.get(), filter);
                webkit_user_content_filter_unref(filter);
            }
            const auto guard = weak_guard.lock();
            if (!guard) {
                return;  // the window is gone
            }
            guard->compiling = false;
            guard->guarded = filter != nullptr;
            if (!guard->deferred.empty() && guard->view != nullptr) {
                webkit_web_view_load_uri(guard->view, std::exchange(guard->deferred, {}).c_str());
            }
        });
    webkit_user_content_filter_store_save(store, ("hand-over-" + label_).c_str(), bytes, nullptr, finished.callback,
                                          finished.data);
    g_bytes_unref(bytes);
    g_object_unref(store);
}

std::size_t GtkWebWindow::refused_navigations() const {
    return refused_navigations_;
}

std::vector<std::string> GtkWebWindow::pending_calls() const {
    return lease_->pending_calls;
}

void GtkWebWindow::end_page_process() {
    assert_main_thread();
    if (view_ != nullptr) {
        webkit_web_view_terminate_web_process(view_);
    }
}

}  // namespace lumetra::platform::linux_gtk
