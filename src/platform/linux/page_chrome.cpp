#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/window.h"

// What the window takes from its page: a context menu that keeps only what works in an application window
// (editing, spelling and copying; going back, reloading, which would throw away typed text, stopping and saving or
// opening images or links are browser items that do nothing here or do harm), where asked its title, and its
// focused control said again when the keyboard comes back to the page.
namespace lumetra::platform::linux_gtk {

namespace {

constexpr std::array kept_actions = {
    WEBKIT_CONTEXT_MENU_ACTION_CUT,
    WEBKIT_CONTEXT_MENU_ACTION_COPY,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE,
    WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT,
    WEBKIT_CONTEXT_MENU_ACTION_DELETE,
    WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
    WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
    WEBKIT_CONTEXT_MENU_ACTION_UNICODE,
    WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS,
    WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS,
    WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING,
    WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
    WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD,
};

bool kept(WebKitContextMenuItem* item) {
    if (webkit_context_menu_item_is_separator(item) != FALSE) {
        return true;  // tidied below
    }
    return std::ranges::find(kept_actions, webkit_context_menu_item_get_stock_action(item)) != kept_actions.end();
}

// No separator first, last or beside another.
void tidy_separators(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuItem*> extra;
    bool after_item = false;
    WebKitContextMenuItem* pending = nullptr;
    for (GList* entry = webkit_context_menu_get_items(menu); entry != nullptr; entry = entry->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
        if (webkit_context_menu_item_is_separator(item) == FALSE) {
            after_item = true;
            pending = nullptr;
            continue;
        }
        if (!after_item || pending != nullptr) {
            extra.push_back(item);
            continue;
        }
        pending = item;
    }
    if (pending != nullptr) {
        extra.push_back(pending);
    }
    for (WebKitContextMenuItem* item : extra) {
        webkit_context_menu_remove(menu, item);
    }
}

// Focuses the page's focused control again; with `firstControl`, a page with none focuses its first control.
constexpr std::string_view refocus_function = R"js(((firstControl) => {
    const active = document.activeElement;
    const focused = active instanceof HTMLElement && active !== document.body ? active : null;
    const target = focused ?? (firstControl ? document.querySelector(
        'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled])')
        : null);
    if (!(target instanceof HTMLElement)) return;
    if (target === focused) target.blur();
    target.focus({ preventScroll: true });
}))js";

}  // namespace

gboolean GtkWebWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                       gpointer) {
    std::vector<WebKitContextMenuItem*> dropped;
    for (GList* entry = webkit_context_menu_get_items(menu); entry != nullptr; entry = entry->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(entry->data);
        if (!kept(item)) {
            dropped.push_back(item);
        }
    }
    for (WebKitContextMenuItem* item : dropped) {
        webkit_context_menu_remove(menu, item);
    }
    tidy_separators(menu);
    // Nothing left to offer: no menu at all rather than an empty one.
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void GtkWebWindow::on_page_title(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkWebWindow*>(data);
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(GTK_WINDOW(self->window_), title != nullptr && *title != '\0' ? title : self->title_.c_str());
}

// When a closing menu or the window coming to the front hands the keyboard back to the page view, the accessibility
// layer announces the view itself and the engine, whose page kept its focus, says nothing: a screen reader is
// left on the view. Once the view is announced, the page's focused control is focused again, so it is said too
// (a hosted page with none focuses its first control; the packaged interface places its focus itself).
void GtkWebWindow::on_view_focused(AtkObject*, gchar*, gboolean focused, gpointer self) {
    auto* window = static_cast<GtkWebWindow*>(self);
    if (focused == FALSE || !window->has_page()) {
        return;
    }
    const std::string script =
        std::string(refocus_function) + (window->shows_packaged_interface() ? "(false);" : "(true);");
    window->evaluate_isolated(script, [](const Result<void>&) {});
}

}  // namespace lumetra::platform::linux_gtk
