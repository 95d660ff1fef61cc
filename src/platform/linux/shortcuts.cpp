/*
 * Turns one table of window shortcuts into actions, keys and a help window. For each window,
 * install_shortcuts walks the table and makes the actions and their accelerators; a key press
 * activates its action, whose name leads run_action to the method that does the work.
 * show_shortcuts builds the help window from the same table plus the find bar's keys, and other
 * code reads the table through window_shortcuts. A new row therefore also needs a branch in
 * run_action, or its key does nothing.
 */
#include "platform/linux/shortcuts.h"

#include <array>
#include <string>
#include <string_view>

#include "platform/linux/menu.h"
#include "platform/linux/window.h"

namespace lumetra::platform::linux_gtk {

namespace {

// The size must match the number of rows: a spare entry would hold null pointers, and
// install_shortcuts makes a string_view from each action. Quit is here to be listed, though no
// window action is made for it.
constexpr std::array<WindowShortcut, 9> shortcuts{{
    {"reload", "Reload", "<Primary>r F5"},
    {"zoom-in", "Zoom In", "<Primary>plus <Primary>equal <Primary>KP_Add"},
    {"zoom-out", "Zoom Out", "<Primary>minus <Primary>KP_Subtract"},
    {"zoom-reset", "Actual Size", "<Primary>0 <Primary>KP_0"},
    {find_action, "Find…", "<Primary>f"},
    {"print", "Print…", "<Primary>p"},
    {"shortcuts", "Keyboard Shortcuts", "<Primary>question"},
    {close_action, "Close Window", "<Primary>w"},
    {quit_action, "Quit", "<Primary>q"},
}};

// Keys of the find bar itself, listed in the shortcut window only.
constexpr std::array<std::pair<const char*, const char*>, 3> find_bar_keys{{
    {"Return", "Next Match"},
    {"<Shift>Return", "Previous Match"},
    {"Escape", "Close the Find Bar"},
}};

// Accelerators contain angle brackets that the XML parser would take for tags: "<Primary>r" has to
// go in as "&lt;Primary&gt;r". The result is copied into the string before the GLib buffer is
// released.
std::string escaped(const char* text) {
    const Text markup(g_markup_escape_text(text, -1));
    return markup.get();
}

std::string shortcut_item(const char* accelerators, const char* title) {
    return "<child><object class='GtkShortcutsShortcut'><property name='visible'>1</property>"
           "<property name='accelerator'>" +
           escaped(accelerators) + "</property><property name='title'>" + escaped(title) +
           "</property></object></child>";
}

// GtkBuilder aborts the program on XML it cannot parse, so table text goes in through escaped(),
// and tags opened here must be closed here.
std::string shortcuts_window_ui() {
    std::string window_group;
    for (const WindowShortcut& shortcut : shortcuts) {
        window_group += shortcut_item(shortcut.accelerators, shortcut.title);
    }
    std::string find_group;
    for (const auto& [accelerator, title] : find_bar_keys) {
        find_group += shortcut_item(accelerator, title);
    }
    // Only the title is escaped here. The items are finished markup from shortcut_item, and
    // escaping them again would turn their tags into text.
    const auto group = [](const char* title, const std::string& items) {
        return "<child><object class='GtkShortcutsGroup'><property name='visible'>1</property>"
               "<property name='title'>" +
               escaped(title) + "</property>" + items + "</object></child>";
    };
    // The id is what show_shortcuts looks the window up by, so the two must change together.
    return "<interface><object class='GtkShortcutsWindow' id='shortcuts'><property name='modal'>1</property>"
           "<child><object class='GtkShortcutsSection'><property name='visible'>1</property>"
           "<property name='section-name'>window</property>" +
           group("Window", window_group) + group("Find Bar", find_group) + "</object></child></object></interface>";
}

}  // namespace

std::span<const WindowShortcut> window_shortcuts() {
    return shortcuts;
}

// Each key is an accelerator of the window, so it works wherever the focus is; Quit belongs to the application's
// keys. In the local window Ctrl+F is left to the page first and reaches the find bar only when the page does not
// take it (its overview search field does).
void GtkWebWindow::install_shortcuts() {
    window_actions_ = Ref<GSimpleActionGroup>::adopt(g_simple_action_group_new());
    window_keys_ = Ref<GtkAccelGroup>::adopt(gtk_accel_group_new());
    for (const WindowShortcut& shortcut : shortcuts) {
        if (std::string_view(shortcut.action) == quit_action) {
            continue;
        }
        const auto action = Ref<GSimpleAction>::adopt(g_simple_action_new(shortcut.action, nullptr));
        // One handler serves all the actions: it has no captures, so the window comes in as user
        // data and the action's own name says what to run.
        signals_.connect(action.get(), "activate", G_CALLBACK(+[](GSimpleAction* activated, GVariant*, gpointer self) {
                             static_cast<GtkWebWindow*>(self)->run_action(g_action_get_name(G_ACTION(activated)));
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(window_actions_.get()), G_ACTION(action.get()));
        // Checked after the action is added: with a command bridge, find can still be activated by
        // name as "win.find", but gets no accelerator that would take the key before the page.
        if (hooks_.command_bridge && std::string_view(shortcut.action) == find_action) {
            continue;
        }
        const TextList keys(g_strsplit(shortcut.accelerators, " ", -1));
        // One closure per key, all activating the same action: "<Primary>r F5" connects Ctrl+R and
        // then F5, the latter with no modifiers.
        for (gchar** key = keys.get(); *key != nullptr; ++key) {
            guint keyval = 0;
            GdkModifierType modifiers{};
            gtk_accelerator_parse(*key, &keyval, &modifiers);
            // The closure holds the action as a plain pointer with no destroy notifier; the
            // reference that keeps it alive is the one in window_actions_.
            GClosure* closure = g_cclosure_new(
                G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer chosen) -> gboolean {
                    g_action_activate(G_ACTION(chosen), nullptr);
                    // TRUE marks the key as handled, so it goes no further.
                    return TRUE;
                }),
                action.get(), nullptr);
            gtk_accel_group_connect(window_keys_.get(), keyval, modifiers, GTK_ACCEL_VISIBLE, closure);
        }
    }
    gtk_widget_insert_action_group(window_, "win", G_ACTION_GROUP(window_actions_.get()));
    gtk_window_add_accel_group(GTK_WINDOW(window_), window_keys_.get());
    if (hooks_.command_bridge) {
        // After the view's own handler: the key reaches here only when the page left it unhandled.
        signals_.connect_after(view_, "key-press-event", G_CALLBACK(&on_unclaimed_key), this);
    }
}

// A name without a branch is ignored. Quit has none because install_shortcuts makes no action for
// it.
void GtkWebWindow::run_action(std::string_view name) {
    if (name == "reload") {
        reload_page();
    } else if (name == "zoom-in") {
        zoom_by(1);
    } else if (name == "zoom-out") {
        zoom_by(-1);
    } else if (name == "zoom-reset") {
        zoom_reset();
    } else if (name == find_action) {
        open_find_bar();
    } else if (name == "print") {
        print_page();
    } else if (name == "shortcuts") {
        show_shortcuts();
    } else if (name == close_action && window_ != nullptr) {
        gtk_window_close(GTK_WINDOW(window_));
    }
}

gboolean GtkWebWindow::on_unclaimed_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    // Lock keys are masked out and the key is lowered, so Ctrl+F still matches with Caps Lock on,
    // when the key arrives as F. The modifiers must equal Control alone: Ctrl+Shift+F is left
    // unhandled.
    const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    if (modifiers == GDK_CONTROL_MASK && gdk_keyval_to_lower(event->keyval) == GDK_KEY_f) {
        self->open_find_bar();
        return TRUE;
    }
    return FALSE;
}

// Built on first use and then kept, so later calls only present it again.
void GtkWebWindow::show_shortcuts() {
    if (shortcuts_window_ == nullptr) {
        const std::string ui = shortcuts_window_ui();
        const auto builder = Ref<GtkBuilder>::adopt(gtk_builder_new_from_string(ui.c_str(), -1));
        // The builder lends this pointer. GTK itself holds on to toplevel windows, so the window
        // outlives the builder released at the end of this block.
        shortcuts_window_ = GTK_WIDGET(gtk_builder_get_object(builder.get(), "shortcuts"));
        gtk_window_set_transient_for(GTK_WINDOW(shortcuts_window_), GTK_WINDOW(window_));
        gtk_window_set_destroy_with_parent(GTK_WINDOW(shortcuts_window_), TRUE);
        // Closing hides it, ready for the next time.
        g_signal_connect(shortcuts_window_, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
    }
    gtk_window_present(GTK_WINDOW(shortcuts_window_));
}

void GtkWebWindow::reload_page() {
    if (view_ == nullptr) {
        return;
    }
    // While a failure or stopped page is showing, reloading means retrying the load, not asking
    // WebKit to reload the view.
    if (showing_failure_ || shows_stopped_page()) {
        retry_failed_load();
        return;
    }
    webkit_web_view_reload(view_);
}

// The print dialog runs its own loop until it closes: started from the main loop, not from within the key press
// that asked for it.
void GtkWebWindow::print_page() {
    if (view_ == nullptr) {
        return;
    }
    // The task may run after the window is gone, so it carries a weak handle instead of this, and
    // looks at both the window and its view again before using them.
    const std::weak_ptr<GtkWebWindow*> self = self_;
    services_.main_thread->post([self] {
        const auto alive = self.lock();
        GtkWebWindow* window = alive ? *alive : nullptr;
        if (window == nullptr || window->view_ == nullptr) {
            return;
        }
        const auto operation = Ref<WebKitPrintOperation>::adopt(webkit_print_operation_new(window->view_));
        webkit_print_operation_run_dialog(operation.get(), GTK_WINDOW(window->window_));
    });
}

}  // namespace lumetra::platform::linux_gtk
