#include "platform/linux/menu.h"

#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace lumetra::platform::linux_gtk {

namespace {

// A label with an underscore before the first of its letters no other entry of its menu took (Alt and that
// letter choose it); a label whose letters are all taken keeps none. Underscores of its own are doubled.
std::string with_mnemonic(std::string_view text, std::set<char>& taken) {
    std::string label;
    bool marked = false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!marked && std::isalpha(byte) != 0 && taken.insert(static_cast<char>(std::tolower(byte))).second) {
            label += '_';
            marked = true;
        }
        label += c == '_' ? std::string("__") : std::string(1, c);
    }
    return label;
}

// Gives every item of a menu made of sections its mnemonic, in order.
void give_mnemonics(GMenu* menu) {
    std::set<char> taken;
    const int sections = g_menu_model_get_n_items(G_MENU_MODEL(menu));
    for (int s = 0; s < sections; ++s) {
        GMenuModel* section = g_menu_model_get_item_link(G_MENU_MODEL(menu), s, G_MENU_LINK_SECTION);
        if (section == nullptr) {
            continue;
        }
        const auto own = Ref<GMenuModel>::adopt(section);
        for (int i = 0; i < g_menu_model_get_n_items(section); ++i) {
            gchar* text = nullptr;
            if (!g_menu_model_get_item_attribute(section, i, G_MENU_ATTRIBUTE_LABEL, "s", &text)) {
                continue;
            }
            const std::string label = with_mnemonic(text, taken);
            g_free(text);
            const auto item = Ref<GMenuItem>::adopt(g_menu_item_new_from_model(section, i));
            g_menu_item_set_label(item.get(), label.c_str());
            g_menu_remove(G_MENU(section), i);
            g_menu_insert_item(G_MENU(section), i, item.get());
        }
    }
}

}  // namespace

MenuBar::MenuBar(const Menu& menu, GActionMap* actions, std::function<void(const std::string& id)> on_item)
    : bar_(Ref<GMenu>::adopt(g_menu_new())), on_item_(std::move(on_item)) {
    const auto submenu = Ref<GMenu>::adopt(g_menu_new());
    auto section = Ref<GMenu>::adopt(g_menu_new());
    for (const MenuItem& item : menu.items) {
        if (item.id.empty()) {
            g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
            section = Ref<GMenu>::adopt(g_menu_new());
            continue;
        }
        if (item.id != quit_action) {
            // An action of an earlier bar answered through that bar; this one answers from now on.
            g_action_map_remove_action(actions, item.id.c_str());
            const auto action = Ref<GSimpleAction>::adopt(g_simple_action_new(item.id.c_str(), nullptr));
            signals_.connect(action.get(), "activate", G_CALLBACK(&on_activate), this);
            g_action_map_add_action(actions, G_ACTION(action.get()));
        }
        g_menu_append(section.get(), item.text.c_str(), ("app." + item.id).c_str());
    }
    // Close Window and Quit end the application's menu, each with its key.
    for (const WindowShortcut& shortcut : window_shortcuts()) {
        if (std::string_view(shortcut.action) == close_action) {
            append_with_key(section.get(), shortcut);
        }
    }
    const auto quit = Ref<GMenuItem>::adopt(g_menu_item_new("Quit", (std::string("app.") + quit_action).c_str()));
    g_menu_item_set_attribute(quit.get(), "accel", "s", "<Primary>q");
    g_menu_append_item(section.get(), quit.get());
    g_menu_append_section(submenu.get(), nullptr, G_MENU_MODEL(section.get()));
    give_mnemonics(submenu.get());
    // The two menus' own letters: the application's name and View.
    std::set<char> titles;
    g_menu_append_submenu(bar_.get(), with_mnemonic(menu.title, titles).c_str(), G_MENU_MODEL(submenu.get()));
    append_view_menu();
}

void MenuBar::append_with_key(GMenu* section, const WindowShortcut& shortcut) {
    const auto item =
        Ref<GMenuItem>::adopt(g_menu_item_new(shortcut.title, ("win." + std::string(shortcut.action)).c_str()));
    const std::string_view keys(shortcut.accelerators);
    g_menu_item_set_attribute(item.get(), "accel", "s", std::string(keys.substr(0, keys.find(' '))).c_str());
    g_menu_append_item(section, item.get());
}

// The window's own actions, each with the first of its keys shown beside it; Close Window and Quit are in the
// application's menu.
void MenuBar::append_view_menu() {
    const auto view = Ref<GMenu>::adopt(g_menu_new());
    auto section = Ref<GMenu>::adopt(g_menu_new());
    for (const WindowShortcut& shortcut : window_shortcuts()) {
        const std::string_view action(shortcut.action);
        if (action == quit_action || action == close_action) {
            continue;
        }
        if (action == "zoom-in" || action == find_action || action == "shortcuts") {
            g_menu_append_section(view.get(), nullptr, G_MENU_MODEL(section.get()));
            section = Ref<GMenu>::adopt(g_menu_new());
        }
        append_with_key(section.get(), shortcut);
    }
    g_menu_append_section(view.get(), nullptr, G_MENU_MODEL(section.get()));
    give_mnemonics(view.get());
    g_menu_append_submenu(bar_.get(), (std::string("_") + view_menu_title).c_str(), G_MENU_MODEL(view.get()));
}

void MenuBar::on_activate(GSimpleAction* action, GVariant*, gpointer self) {
    auto* bar = static_cast<MenuBar*>(self);
    if (bar->on_item_) {
        bar->on_item_(g_action_get_name(G_ACTION(action)));
    }
}

}  // namespace lumetra::platform::linux_gtk
