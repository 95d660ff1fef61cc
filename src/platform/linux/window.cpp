#include "platform/linux/window.h"

#include <cairo.h>

#include <map>
#include <string_view>
#include <utility>

namespace lumetra::platform::linux_gtk {

namespace {

// The script world of scripts the application runs apart from the page's own.
constexpr char isolated_world[] = "lumetra-application";
constexpr std::string_view no_page_yet = "The window has no page yet.";

using Surface = Owned<cairo_surface_t, cairo_surface_destroy>;

// The windows this backend made, so that its own tools reach them through the interface without a cast.
std::map<const Window*, GtkWebWindow*>& made_windows() {
    static std::map<const Window*, GtkWebWindow*> windows;
    return windows;
}

}  // namespace

GtkWebWindow* GtkWebWindow::of(const Window& window) {
    const auto found = made_windows().find(&window);
    return found != made_windows().end() ? found->second : nullptr;
}

void add_start_script(WebKitUserContentManager* manager, const std::string& source) {
    const UserScript script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(manager, script.get());
}

GtkWebWindow::GtkWebWindow(const WindowSpec& spec, PageHooks hooks, const WindowServices& services)
    : label_(spec.label),
      hooks_(std::move(hooks)),
      services_(services),
      min_width_(spec.min_width),
      min_height_(spec.min_height) {
    assert_main_thread();
    made_windows().emplace(this, this);
    manager_ = Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    WebKitUserContentManager* manager = manager_.get();
    if (hooks_.command_bridge) {
        open_bridge(manager);
    }
    for (const std::string& script : hooks_.start_scripts) {
        add_start_script(manager, script);
    }
    view_ = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", services_.context, "user-content-manager", manager, nullptr));
    lease_->view = view_;
    // The view is a focus stop of its own: a screen reader names it after the window rather than not at all.
    AtkObject* view_accessible = gtk_widget_get_accessible(GTK_WIDGET(view_));
    atk_object_set_name(view_accessible, spec.title.c_str());
    signals_.connect(view_accessible, "state-change::focused", G_CALLBACK(&on_view_focused), this);

    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // These pages are documents and forms: drawing them without GPU compositing spares every web process its
    // GL context (about a quarter of both windows' memory), and they use no back-forward cache, 3D or audio.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);

    signals_.connect(view_, "decide-policy", G_CALLBACK(&on_decide_policy), this);
    signals_.connect(view_, "create", G_CALLBACK(&on_create), this);
    signals_.connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
    signals_.connect(view_, "load-failed-with-tls-errors", G_CALLBACK(&on_tls_error), this);
    signals_.connect(view_, "load-failed", G_CALLBACK(&on_load_failed), this);
    signals_.connect(view_, "web-process-terminated", G_CALLBACK(&on_process_terminated), this);
    signals_.connect(view_, "scroll-event", G_CALLBACK(&on_scroll), this);
    signals_.connect(view_, "context-menu", G_CALLBACK(&on_context_menu), this);
    if (hooks_.title_from_page) {
        signals_.connect(view_, "notify::title", G_CALLBACK(&on_page_title), this);
    }
    signals_.connect(g_network_monitor_get_default(), "network-changed", G_CALLBACK(&on_network_changed), this);
    guard_hand_over_addresses();
    // The page starts loading before the window around it is built: its web process then starts sooner.
    if (!spec.url.empty()) {
        webkit_web_view_load_uri(view_, resolve(spec.url).c_str());
    }

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
    title_ = spec.title;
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
    stack_ = gtk_stack_new();
    gtk_stack_add_named(GTK_STACK(stack_), GTK_WIDGET(view_), "page");
    gtk_box_pack_end(GTK_BOX(box_), stack_, TRUE, TRUE, 0);
    gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
    restore_state();
    fit_to_screen();
    install_shortcuts();
    build_find_bar();
    if (services_.menu != nullptr) {
        install_menu(services_.menu);
    }
    track_state();
    signals_.connect(window_, "map-event", G_CALLBACK(&on_shown_again), this);
    signals_.connect(window_, "destroy", G_CALLBACK(&on_destroy), this);
    gtk_widget_show_all(window_);
    keep_keyboard_focus();
}

GtkWebWindow::~GtkWebWindow() {
    made_windows().erase(this);
    *self_ = nullptr;
    if (window_ != nullptr) {
        // Disconnect first: the destroy handler must not reach a window object that is going away.
        signals_.disconnect_all();
        gtk_widget_destroy(window_);
    }
    signals_.disconnect_all();
    end_page();
    lease_->view = nullptr;
    hand_over_->view = nullptr;
}

void GtkWebWindow::install_menu(GMenuModel* menu) {
    GtkWidget* bar = gtk_menu_bar_new_from_model(menu);
    gtk_box_pack_start(GTK_BOX(box_), bar, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box_), bar, 0);
    gtk_widget_show_all(bar);
    if (size_restored_) {
        return;  // a saved size is the whole window's, menu bar included
    }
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
    keep_keyboard_focus();
    on_shown_again(window_, nullptr, this);
    return {};
}

// A window that has never had a focused widget (one made hidden) gives the keyboard to its page, as one shown at
// once does: keys such as Shift+F10 and Tab then reach the page rather than nothing.
void GtkWebWindow::keep_keyboard_focus() {
    if (gtk_window_get_focus(GTK_WINDOW(window_)) == nullptr) {
        gtk_widget_grab_focus(GTK_WIDGET(view_));
    }
}

Result<void> GtkWebWindow::hide() {
    assert_main_thread();
    gtk_widget_hide(window_);
    return {};
}

Result<void> GtkWebWindow::focus() {
    assert_main_thread();
    gtk_window_present(GTK_WINDOW(window_));
    keep_keyboard_focus();
    on_shown_again(window_, nullptr, this);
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
        const Surface surface(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
        if (!surface) {
            done(fail("No snapshot."));
            return;
        }
        const cairo_status_t status = cairo_surface_write_to_png(surface.get(), png.c_str());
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
        self->showing_failure_ = std::exchange(self->failure_page_loading_, false);
        self->retrying_ = false;
    } else if (event == WEBKIT_LOAD_FINISHED) {
        if (self->showing_failure_) {
            return;  // the local failure page is no page of the window's owner
        }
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
gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error,
                                      gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    self->load_failed_ = true;
    if (failing_uri == nullptr) {
        return FALSE;
    }
    if (!self->is_hand_over_address(failing_uri)) {
        return self->show_load_failure(failing_uri, load_failure_cause(error, failing_uri)) ? TRUE : FALSE;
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
    const auto refuse = [self, failing_uri] {
        return self->show_load_failure(failing_uri, certificate_failure_cause()) ? TRUE : FALSE;
    };
    if (self->services_.extra_anchors == nullptr) {
        return refuse();
    }
    const Uri uri(g_uri_parse(failing_uri, G_URI_FLAGS_NONE, nullptr));
    if (!uri || g_uri_get_host(uri.get()) == nullptr) {
        return refuse();
    }
    const std::string host = g_uri_get_host(uri.get());
    const int port = g_uri_get_port(uri.get());
    const auto identity = Ref<GSocketConnectable>::adopt(
        g_network_address_new(host.c_str(), static_cast<guint16>(port > 0 ? port : 443)));
    const GTlsCertificateFlags problems = g_tls_database_verify_chain(
        self->services_.extra_anchors, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(), nullptr,
        G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
    if (problems != 0) {
        return refuse();
    }
    webkit_web_context_allow_tls_certificate_for_host(self->services_.context, certificate, host.c_str());
    webkit_web_view_load_uri(view, failing_uri);
    return TRUE;
}

void GtkWebWindow::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
    static_cast<GtkWebWindow*>(data)->page_process_ended();
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    self->save_state();
    self->signals_.disconnect_all();
    self->end_page();
    self->lease_->view = nullptr;
    self->hand_over_->view = nullptr;
    self->window_ = nullptr;
    self->view_ = nullptr;
    // Last: the owner deletes this window object.
    self->services_.on_destroyed(self->label_);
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
