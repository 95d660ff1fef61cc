/*
 * Adds the given actions to the claimed GTK application under their names, so that activating one
 * runs the function that came with it. Without a claimed application the actions are dropped.
 */
#include "platform/desktop_actions.h"

#include <gtk/gtk.h>

#include <memory>

#include "platform/linux/gobject.h"
#include "platform/linux/instance.h"

namespace lumetra::platform {

void add_desktop_actions(std::vector<DesktopAction> actions) {
    GtkApplication* application = linux_gtk::claimed_application();
    if (application == nullptr) {
        return;
    }
    for (DesktopAction& action : actions) {
        const auto simple = linux_gtk::Ref<GSimpleAction>::adopt(g_simple_action_new(action.name.c_str(), nullptr));
        // Kept for as long as the process runs, as the application keeps its actions.
        auto* activate = new std::function<void()>(std::move(action.activate));
        g_signal_connect(simple.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                             (*static_cast<std::function<void()>*>(data))();
                         }),
                         activate);
        // The application takes its own reference, so the action outlives `simple`; a repeated
        // name replaces the earlier action.
        g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(simple.get()));
    }
}

}  // namespace lumetra::platform
