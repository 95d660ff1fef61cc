/*
 * Puts a GTK search bar into the window and drives the find controller of its web view from it.
 * Text typed into the entry reaches on_find_changed, which starts a search and a separate count;
 * the answers come back as controller signals, and on_counted and on_not_found write them into the
 * label. Enter and Shift+Enter both step through find_next, in opposite directions. Closing by
 * stop-search or by the bar's own search mode ends in close_find_bar. build_find_bar has to run
 * first, because it creates the widgets and connects the signals the rest relies on.
 */
#include <string>

#include "platform/linux/window.h"

// Ctrl+F: a search bar over the page, with WebKit's find controller highlighting every match.
namespace lumetra::platform::linux_gtk {

namespace {

// Shared by the search and the count, so that both agree on what a match is. Wrapping lets a step
// past the last match go on at the first.
constexpr guint find_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;
// More matches than anyone steps through; the count says so rather than counting on.
constexpr guint most_matches = 1000;
constexpr char no_matches[] = "No matches";
constexpr char one_match[] = "1 match";

// Gives "No matches" for 0, "1 match" for 1 and "999 matches" for 999. From 1000 on it gives "More
// than 999 matches", which is still true at exactly 1000, where the capped count cannot tell
// whether more follow.
std::string match_count_text(guint count) {
    if (count == 0) {
        return no_matches;
    }
    if (count == 1) {
        return one_match;
    }
    return (count >= most_matches ? "More than " + std::to_string(most_matches - 1) : std::to_string(count)) +
           " matches";
}

}  // namespace

void GtkWebWindow::build_find_bar() {
    search_bar_ = gtk_search_bar_new();
    search_entry_ = gtk_search_entry_new();
    gtk_entry_set_width_chars(GTK_ENTRY(search_entry_), 32);
    match_count_ = gtk_label_new("");
    gtk_style_context_add_class(gtk_widget_get_style_context(match_count_), GTK_STYLE_CLASS_DIM_LABEL);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_pack_start(GTK_BOX(row), search_entry_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), match_count_, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(search_bar_), row);
    // The entry sits inside a box rather than directly in the bar, so the bar has to be told which
    // entry is its own.
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(search_bar_), GTK_ENTRY(search_entry_));
    gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(search_bar_), TRUE);
    gtk_box_pack_start(GTK_BOX(box_), search_bar_, FALSE, FALSE, 0);

    signals_.connect(search_entry_, "search-changed", G_CALLBACK(&on_find_changed), this);
    signals_.connect(search_entry_, "activate", G_CALLBACK(&on_find_activate), this);
    signals_.connect(search_entry_, "stop-search", G_CALLBACK(&on_find_stop), this);
    signals_.connect(search_entry_, "key-press-event", G_CALLBACK(&on_find_key), this);
    // The close button and Escape both end the search: the highlights go and the page has the keys again.
    signals_.connect(search_bar_, "notify::search-mode-enabled",
                     G_CALLBACK(+[](GObject* bar, GParamSpec*, gpointer self) {
                         // The notification also comes when the bar opens, so only the change to
                         // off may end the search.
                         if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar)) == FALSE) {
                             static_cast<GtkWebWindow*>(self)->close_find_bar();
                         }
                     }),
                     this);
    WebKitFindController* finder = webkit_web_view_get_find_controller(view_);
    signals_.connect(finder, "counted-matches", G_CALLBACK(&on_counted), this);
    signals_.connect(finder, "failed-to-find-text", G_CALLBACK(&on_not_found), this);
}

void GtkWebWindow::open_find_bar() {
    if (search_bar_ == nullptr) {
        return;
    }
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(search_bar_), TRUE);
    // The bar slides in over a few frames; the entry takes keys from the first one, typed at once after Ctrl+F.
    gtk_widget_realize(search_entry_);
    gtk_widget_grab_focus(search_entry_);
    // The range 0 to -1 covers the whole text, so pressing Ctrl+F again in an open bar lets the
    // next typed character replace the old search.
    gtk_editable_select_region(GTK_EDITABLE(search_entry_), 0, -1);
}

void GtkWebWindow::close_find_bar() {
    if (view_ == nullptr) {
        return;
    }
    webkit_find_controller_search_finish(webkit_web_view_get_find_controller(view_));
    gtk_label_set_text(GTK_LABEL(match_count_), "");
    // Switching the mode off notifies the handler from build_find_bar, which calls this method
    // again. By then the mode reads as off, so the inner call skips this step and the recursion
    // ends after one level.
    if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(search_bar_))) {
        gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(search_bar_), FALSE);
    }
    gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void GtkWebWindow::find_next(bool backwards) {
    WebKitFindController* finder = webkit_web_view_get_find_controller(view_);
    // Before the first search the controller has no text to step through, so the entry's text
    // starts one. That search moves to a match by itself, so no step follows and the direction
    // does not matter.
    if (webkit_find_controller_get_search_text(finder) == nullptr) {
        on_find_changed(GTK_SEARCH_ENTRY(search_entry_), this);
        return;
    }
    if (backwards) {
        webkit_find_controller_search_previous(finder);
    } else {
        webkit_find_controller_search_next(finder);
    }
}

void GtkWebWindow::on_find_changed(GtkSearchEntry* entry, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    WebKitFindController* finder = webkit_web_view_get_find_controller(self->view_);
    const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
    // An emptied entry ends the search instead of looking for nothing; otherwise the highlights
    // and the count of the previous text would stay.
    if (text == nullptr || *text == '\0') {
        webkit_find_controller_search_finish(finder);
        gtk_label_set_text(GTK_LABEL(self->match_count_), "");
        return;
    }
    // The search marks the matches and moves to one, while the number for the label comes later
    // through "counted-matches". Both calls need the same text, options and limit, or the label
    // would describe something other than what is highlighted.
    webkit_find_controller_search(finder, text, find_options, most_matches);
    webkit_find_controller_count_matches(finder, text, find_options, most_matches);
}

void GtkWebWindow::on_find_activate(GtkEntry*, gpointer data) {
    static_cast<GtkWebWindow*>(data)->find_next(false);
}

void GtkWebWindow::on_find_stop(GtkSearchEntry*, gpointer data) {
    static_cast<GtkWebWindow*>(data)->close_find_bar();
}

// Shift+Enter goes back; the entry's own activation takes plain Enter.
gboolean GtkWebWindow::on_find_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
    // The mask drops Caps Lock and Num Lock, so they do not get in the way, and the comparison
    // asks for Shift alone: Ctrl+Shift+Enter passes through.
    if (enter && (event->state & gtk_accelerator_get_default_mod_mask()) == GDK_SHIFT_MASK) {
        static_cast<GtkWebWindow*>(data)->find_next(true);
        // TRUE ends the key's handling here, so the entry does not act on it as well.
        return TRUE;
    }
    return FALSE;
}

void GtkWebWindow::on_counted(WebKitFindController*, guint count, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    gtk_label_set_text(GTK_LABEL(self->match_count_), match_count_text(count).c_str());
}

void GtkWebWindow::on_not_found(WebKitFindController*, gpointer data) {
    gtk_label_set_text(GTK_LABEL(static_cast<GtkWebWindow*>(data)->match_count_), no_matches);
}

bool GtkWebWindow::find_bar_open() const {
    return search_bar_ != nullptr && gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(search_bar_));
}

// Before the bar is built there is no entry, and the result is an empty string, the same as for an
// empty entry.
std::string GtkWebWindow::find_text() const {
    return search_entry_ != nullptr ? gtk_entry_get_text(GTK_ENTRY(search_entry_)) : "";
}

std::string GtkWebWindow::find_count() const {
    return match_count_ != nullptr ? gtk_label_get_text(GTK_LABEL(match_count_)) : "";
}

}  // namespace lumetra::platform::linux_gtk
