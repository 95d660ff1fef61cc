#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/linux/gobject.h"
#include "platform/linux/shortcuts.h"
#include "platform/shell.h"

namespace lumetra::platform::linux_gtk {

// The "app." action that ends the application, added to the action group by the shell.
inline constexpr char quit_action[] = "quit";
inline constexpr char view_menu_title[] = "View";

// The menu bar of both windows: one menu with the application's items in sections and Quit last, then the View
// menu of the window's own actions. Each application item is an action of the application's group, answered by
// `on_item` with the item's id while this bar lives.
class MenuBar {
public:
    MenuBar(const Menu& menu, GActionMap* actions, std::function<void(const std::string& id)> on_item);
    MenuBar(const MenuBar&) = delete;
    MenuBar& operator=(const MenuBar&) = delete;

    GMenuModel* model() const { return G_MENU_MODEL(bar_.get()); }

private:
    static void on_activate(GSimpleAction* action, GVariant*, gpointer self);
    void append_view_menu();
    static void append_with_key(GMenu* section, const WindowShortcut& shortcut);

    Ref<GMenu> bar_;
    std::function<void(const std::string& id)> on_item_;
    SignalConnections signals_;
};

}  // namespace lumetra::platform::linux_gtk
