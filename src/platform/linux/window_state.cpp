#include <glib.h>

#include <algorithm>
#include <string>

#include "common/json.h"
#include "platform/data_folder.h"
#include "platform/linux/window.h"

// Each window's size, maximised state and zoom, kept as state in the data folder (one small file a window) and
// restored before the window is first shown. The position is not kept: Wayland gives a client none.
namespace lumetra::platform::linux_gtk {

namespace {

constexpr std::string_view state_prefix = "window-";
constexpr std::string_view state_suffix = ".json";
// A saved size outside these bounds is not the user's: the file was edited or came from another display.
constexpr int largest_side = 16384;
// Room kept on the screen for the window manager's title bar above the window's own size, and for the menu bar
// above the page inside it.
constexpr int title_bar_allowance = 48;
constexpr int menu_bar_allowance = 32;

std::string state_file(const std::string& label) {
    return std::string(state_prefix) + label + std::string(state_suffix);
}

std::optional<Json> read_state(const std::filesystem::path& folder, const std::string& label) {
    if (folder.empty()) {
        return std::nullopt;
    }
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents((folder / state_file(label)).c_str(), &contents, &length, nullptr)) {
        return std::nullopt;
    }
    const Text owned(contents);
    auto state = parse_json(std::string_view(contents, length));
    return state && state->is_object() ? state : std::nullopt;
}

}  // namespace

void GtkWebWindow::restore_state() {
    const auto state = read_state(services_.options->data_directory, label_);
    if (!state) {
        return;
    }
    const int width = state->value("width", 0);
    const int height = state->value("height", 0);
    if (width >= min_width_ && height >= min_height_ && width > 0 && height > 0 && width <= largest_side &&
        height <= largest_side) {
        gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
        saved_width_ = width;
        saved_height_ = height;
        size_known_ = true;
        size_restored_ = true;
    }
    if (state->value("maximised", false)) {
        gtk_window_maximize(GTK_WINDOW(window_));
        maximised_ = true;
    }
    const double zoom = state->value("zoom", 1.0);
    webkit_web_view_set_zoom_level(view_, std::clamp(zoom, smallest_zoom, largest_zoom));
}

void GtkWebWindow::fit_to_screen() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    if (monitor == nullptr && display != nullptr && gdk_display_get_n_monitors(display) > 0) {
        monitor = gdk_display_get_monitor(display, 0);
    }
    if (monitor == nullptr) {
        return;
    }
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const int width = std::max(area.width, 1);
    const int height = std::max(area.height - title_bar_allowance, 1);
    int wanted_width = 0;
    int wanted_height = 0;
    gtk_window_get_default_size(GTK_WINDOW(window_), &wanted_width, &wanted_height);
    if (wanted_width > width || wanted_height > height) {
        gtk_window_set_default_size(GTK_WINDOW(window_), std::min(wanted_width, width),
                                    std::min(wanted_height, height));
    }
    // A screen smaller than the page's least size gets the page scrolled rather than the window cut off.
    if (min_width_ > width || min_height_ > height) {
        gtk_widget_set_size_request(GTK_WIDGET(view_), std::min(min_width_, width),
                                    std::min(min_height_, std::max(height - menu_bar_allowance, 1)));
    }
}

void GtkWebWindow::track_state() {
    signals_.connect(window_, "configure-event", G_CALLBACK(&on_configure), this);
    signals_.connect(window_, "window-state-event", G_CALLBACK(&on_window_state), this);
}

// The window's own size, as gtk_window_resize takes it: saving the allocation with its decorations would make
// the window a little larger at every start.
gboolean GtkWebWindow::on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    if (!self->maximised_) {
        gtk_window_get_size(GTK_WINDOW(widget), &self->saved_width_, &self->saved_height_);
        self->size_known_ = true;
    }
    return FALSE;
}

gboolean GtkWebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<GtkWebWindow*>(data)->maximised_ = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    return FALSE;
}

// A window never shown has no size of its own yet; its file stays as it was.
void GtkWebWindow::save_state() {
    const std::filesystem::path& folder = services_.options->data_directory;
    if (folder.empty() || !size_known_ || view_ == nullptr) {
        return;
    }
    const Json state{{"width", saved_width_},
                     {"height", saved_height_},
                     {"maximised", maximised_},
                     {"zoom", webkit_web_view_get_zoom_level(view_)}};
    (void)write_private_file(folder, state_file(label_), to_text(state));
}

}  // namespace lumetra::platform::linux_gtk
