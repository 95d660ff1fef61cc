#include <algorithm>
#include <array>
#include <cmath>

#include "platform/linux/window.h"

// Page zoom in the steps browsers use, from half size to three times; kept with the window's state.
namespace lumetra::platform::linux_gtk {

namespace {

constexpr std::array zoom_steps{0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
static_assert(zoom_steps.front() == smallest_zoom && zoom_steps.back() == largest_zoom);

// The step nearest the level, so that a level saved by hand still moves along the steps.
std::size_t nearest_step(double level) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < zoom_steps.size(); ++i) {
        if (std::abs(zoom_steps[i] - level) < std::abs(zoom_steps[best] - level)) {
            best = i;
        }
    }
    return best;
}

}  // namespace

double GtkWebWindow::zoom_level() const {
    return view_ != nullptr ? webkit_web_view_get_zoom_level(view_) : 1.0;
}

void GtkWebWindow::zoom_by(int steps) {
    if (view_ == nullptr) {
        return;
    }
    const auto last = static_cast<long>(zoom_steps.size()) - 1;
    const long step = std::clamp(static_cast<long>(nearest_step(zoom_level())) + steps, 0L, last);
    webkit_web_view_set_zoom_level(view_, zoom_steps[static_cast<std::size_t>(step)]);
}

void GtkWebWindow::zoom_reset() {
    if (view_ != nullptr) {
        webkit_web_view_set_zoom_level(view_, 1.0);
    }
}

// Ctrl with the wheel zooms instead of scrolling; a touchpad's smooth scroll zooms a step per gesture event.
gboolean GtkWebWindow::on_scroll(GtkWidget*, GdkEventScroll* event, gpointer data) {
    if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) {
        return FALSE;
    }
    auto* self = static_cast<GtkWebWindow*>(data);
    double dy = 0;
    if (event->direction == GDK_SCROLL_UP) {
        dy = -1;
    } else if (event->direction == GDK_SCROLL_DOWN) {
        dy = 1;
    } else if (event->direction == GDK_SCROLL_SMOOTH) {
        dy = event->delta_y;
    }
    if (dy < 0) {
        self->zoom_by(1);
    } else if (dy > 0) {
        self->zoom_by(-1);
    }
    return TRUE;
}

}  // namespace lumetra::platform::linux_gtk
