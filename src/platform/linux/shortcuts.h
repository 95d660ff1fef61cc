#pragma once

#include <span>

// The keys of a window's own actions ("win." actions), named once for the keys themselves, the menu and the
// shortcut window.
namespace lumetra::platform::linux_gtk {

struct WindowShortcut {
    const char* action;  // without the "win." prefix
    const char* title;
    // Space-separated, as GtkShortcutsShortcut takes them; the first is the one the menu shows.
    const char* accelerators;
};

// In the order the menu and the shortcut window show them.
std::span<const WindowShortcut> window_shortcuts();

// The find action: in the local window the page's own Ctrl+F comes first.
inline constexpr char find_action[] = "find";
inline constexpr char close_action[] = "close";

}  // namespace lumetra::platform::linux_gtk
