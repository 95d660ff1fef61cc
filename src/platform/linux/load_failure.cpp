/*
 * Turns failed loads and ended web processes into something the user can read and act on.
 * load_failure_cause words an error, or returns an empty string when there is nothing to show, and
 * show_load_failure puts that wording on a local page. retry_failed_load is the common way back
 * for the network's return, the window being shown again and the Reload button. page_process_ended
 * decides by time between a silent reload and the stopped message, which is a GTK widget beside
 * the web view in the stack and so needs no web process. The flags retrying_ and restarting_page_
 * keep these paths from disturbing each other.
 */
#include <string>
#include <utility>

#include "platform/linux/window.h"

// What a window shows instead of a blank page: a hosted page that cannot load becomes a local page saying why,
// with "Try again"; a page whose process ended comes back by itself once, and a second end within a minute leaves
// a message with "Reload".
namespace lumetra::platform::linux_gtk {

namespace {

// In microseconds, the unit of g_get_monotonic_time: 60 times 1,000,000 is 60,000,000.
constexpr gint64 second_end_span = gint64{60} * G_USEC_PER_SEC;
constexpr char could_not_reach[] = "Could not reach Lumetra.";
constexpr char try_again[] = "Try again";
constexpr char offline[] = "This computer is not connected to a network.";
constexpr char certificate_refused[] = "The service's certificate was refused, so the connection is not safe.";
constexpr char stopped_twice[] = "This page stopped unexpectedly twice within a minute.";
constexpr char reload[] = "Reload";
constexpr char stopped_page[] = "stopped";
constexpr char live_page[] = "page";

// Escapes quotes as well as angle brackets and ampersands, so the result fits both element text
// and the quoted href in failure_page. The -1 means the text ends at its null byte.
std::string escaped(const std::string& text) {
    const Text markup(g_markup_escape_text(text.c_str(), -1));
    return markup.get();
}

// In the interface's colours, light and dark; no script, nothing loaded from anywhere.
std::string failure_page(const std::string& failing_uri, const std::string& cause) {
    return R"(<!doctype html><html><head><meta charset="utf-8"><title>Lumetra</title><style>
:root { color-scheme: light dark; --bg: #f6f7f9; --surface: #ffffff; --border: #d9dde3; --text: #1c2128;
  --muted: #5b6470; --accent: #3b5bdb; --accent-text: #ffffff; }
@media (prefers-color-scheme: dark) { :root { --bg: #13161c; --surface: #1c2028; --border: #343a46;
  --text: #e4e7ed; --muted: #9ba4b1; --accent: #8da1f5; --accent-text: #0f1218; } }
body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: var(--bg);
  color: var(--text); font: 15px/1.5 system-ui, sans-serif; }
main { max-width: 32rem; padding: 2rem; border: 1px solid var(--border); border-radius: 8px;
  background: var(--surface); }
h1 { margin: 0 0 .5rem; font-size: 1.25rem; }
p { margin: 0 0 1.5rem; color: var(--muted); }
a { display: inline-block; padding: .5rem 1rem; border-radius: 8px; background: var(--accent);
  color: var(--accent-text); text-decoration: none; font-weight: 600; }
</style></head><body><main><h1>)" +
           std::string(could_not_reach) + "</h1><p id=\"cause\">" + escaped(cause) + "</p><a id=\"try-again\" href=\"" +
           escaped(failing_uri) + "\">" + try_again + "</a></main></body></html>";
}

}  // namespace

// A cancelled load (a newer one replaced it, a download, a hand-over) is no failure to show.
std::string load_failure_cause(const GError* error, const std::string& failing_uri) {
    // The empty result is a signal to show_load_failure, which then leaves the view as it is.
    if (error == nullptr || g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
        error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_PLUGIN_ERROR ||
        error->domain == WEBKIT_DOWNLOAD_ERROR) {
        return "";
    }
    // An address that does not parse leaves this null, and the message then speaks of "the
    // service" instead of a host.
    const Uri uri(g_uri_parse(failing_uri.c_str(), G_URI_FLAGS_NONE, nullptr));
    const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
    std::string where = host != nullptr ? host : "the service";
    // The port is -1 when the address names none, so only an explicit one is shown: "localhost"
    // with port 8443 becomes "localhost:8443".
    if (uri && g_uri_get_port(uri.get()) > 0) {
        where += ":" + std::to_string(g_uri_get_port(uri.get()));
    }
    const bool unreachable = error->domain == G_RESOLVER_ERROR ||
                             g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE) ||
                             g_error_matches(error, G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE);
    // A failed name lookup or a missing route can also happen on a working network, so the
    // computer is called offline only when the network monitor agrees.
    if (unreachable && !g_network_monitor_get_network_available(g_network_monitor_get_default())) {
        return offline;
    }
    if (unreachable) {
        return "The service at " + where + " cannot be reached from this network.";
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) {
        return "The service at " + where + " refused the connection; it may be down.";
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        return "The service at " + where + " did not answer in time.";
    }
    std::string reason = error->message != nullptr ? error->message : "";
    // Ends the sentence without doubling the full stop: "Connection reset" gains one, "Connection
    // reset." stays. The check for an empty reason has to come first, since back() on an empty
    // string is undefined.
    if (!reason.empty() && reason.back() != '.') {
        reason += '.';
    }
    return "The connection to the service at " + where + " failed: " + reason;
}

std::string certificate_failure_cause() {
    return certificate_refused;
}

// The local page stands at the failing address, so "Try again" and Reload load that address again.
bool GtkWebWindow::show_load_failure(const std::string& failing_uri, const std::string& cause) {
    // False means nothing was loaded and no state changed. A window with a command bridge does not
    // get the local page, whatever the cause.
    if (hooks_.command_bridge || cause.empty() || view_ == nullptr) {
        return false;
    }
    // Recorded before the load begins, so that whatever runs during it already sees the new state.
    // Clearing retrying_ matters after a retry that failed too: otherwise retry_failed_load would
    // ignore every later attempt.
    failing_uri_ = failing_uri;
    failure_page_loading_ = true;
    retrying_ = false;
    webkit_web_view_load_alternate_html(view_, failure_page(failing_uri, cause).c_str(), failing_uri.c_str(), nullptr);
    return true;
}

void GtkWebWindow::retry_failed_load() {
    // The network's return and the window being shown can come close together; while one retry is
    // under way, a second would only start the load over.
    if (view_ == nullptr || retrying_) {
        return;
    }
    if (shows_stopped_page()) {
        gtk_stack_set_visible_child_name(GTK_STACK(stack_), live_page);
        // Forgets the earlier end, so the next one counts as a first. Otherwise a page that ended
        // at 10 s and 40 s, was reloaded by the user and ended again at 50 s would go straight
        // back to the message.
        last_page_end_ = 0;
        webkit_web_view_reload(view_);
        return;
    }
    if (showing_failure_ && !failing_uri_.empty()) {
        retrying_ = true;
        webkit_web_view_load_uri(view_, failing_uri_.c_str());
    }
}

void GtkWebWindow::on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // The showing_failure_ test keeps a network change from reloading a page that works.
    if (available && g_network_monitor_get_network_available(monitor) && self->showing_failure_) {
        self->retry_failed_load();
    }
}

gboolean GtkWebWindow::on_shown_again(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (self->showing_failure_) {
        self->retry_failed_load();
    }
    // FALSE lets the event go on to its other handlers.
    return FALSE;
}

// Whatever ended the process (a crash, the kernel's memory killer, a kill), the user did not ask for it.
void GtkWebWindow::page_process_ended() {
    end_page();
    if (view_ == nullptr) {
        return;
    }
    // Reads and clears the mark in one step, so one requested restart excuses exactly one end. It
    // leaves last_page_end_ alone and does not count towards the minute.
    if (std::exchange(restarting_page_, false)) {
        webkit_web_view_reload(view_);
        return;
    }
    const gint64 now = g_get_monotonic_time();
    // Zero stands for no end so far. Ends at 100 s and 130 s are 30 s apart and bring the message;
    // at 100 s and 170 s the page reloads again, and 170 s becomes the time the next end is
    // measured from. The monotonic clock keeps changes to the system time out of this.
    if (last_page_end_ != 0 && now - last_page_end_ < second_end_span) {
        show_stopped_page();
        return;
    }
    last_page_end_ = now;
    webkit_web_view_reload(view_);
}

void GtkWebWindow::restart_page() {
    assert_main_thread();
    // A page showing why it stopped or failed stays as it is until the user asks again.
    if (view_ == nullptr || shows_stopped_page() || showing_failure_) {
        return;
    }
    // Set before the process is terminated, so that page_process_ended finds it and treats the end
    // as wanted.
    restarting_page_ = true;
    webkit_web_view_terminate_web_process(view_);
}

void GtkWebWindow::show_stopped_page() {
    // The message is built on first use and stays in the stack; later calls only switch to it.
    if (stopped_message_ == nullptr) {
        stopped_message_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        gtk_widget_set_halign(stopped_message_, GTK_ALIGN_CENTER);
        gtk_widget_set_valign(stopped_message_, GTK_ALIGN_CENTER);
        GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning-symbolic", GTK_ICON_SIZE_DIALOG);
        GtkWidget* text = gtk_label_new(stopped_twice);
        gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
        stopped_button_ = gtk_button_new_with_label(reload);
        gtk_style_context_add_class(gtk_widget_get_style_context(stopped_button_), GTK_STYLE_CLASS_SUGGESTED_ACTION);
        gtk_widget_set_halign(stopped_button_, GTK_ALIGN_CENTER);
        signals_.connect(stopped_button_, "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                             static_cast<GtkWebWindow*>(self)->retry_failed_load();
                         }),
                         this);
        gtk_box_pack_start(GTK_BOX(stopped_message_), icon, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(stopped_message_), text, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(stopped_message_), stopped_button_, FALSE, FALSE, 0);
        gtk_stack_add_named(GTK_STACK(stack_), stopped_message_, stopped_page);
        // A stack switches only to a child that is visible, so the widgets have to be shown before
        // the call below.
        gtk_widget_show_all(stopped_message_);
    }
    gtk_stack_set_visible_child_name(GTK_STACK(stack_), stopped_page);
    // Gives the keyboard to the button, so the page can be reloaded without the mouse.
    gtk_widget_grab_focus(stopped_button_);
}

// Asks the stack itself rather than keeping a flag, so the answer cannot drift from what is on
// screen. Until the message is first built, the answer is false.
bool GtkWebWindow::shows_stopped_page() const {
    return stack_ != nullptr && stopped_message_ != nullptr &&
           gtk_stack_get_visible_child(GTK_STACK(stack_)) == stopped_message_;
}

}  // namespace lumetra::platform::linux_gtk
