/*
 * Sends notices through the claimed GApplication and turns a click on one into a call of the
 * handler that Notifier::create was given. Two application actions carry the clicks: one takes a
 * pair of strings, for notices with an empty kind, the other takes three, for notices that name a
 * kind. The constructor registers both, and send packs the target in the shape the matching
 * handler unpacks, so a change to one side needs the same change on the other. Where no
 * application is claimed or it has no bus connection there is no notifier at all.
 */
#include <gtk/gtk.h>

#include <memory>
#include <string>

#include "platform/linux/gobject.h"
#include "platform/linux/instance.h"
#include "platform/notifications.h"

// Notifications as GNotification sends them: through the desktop's notification service under the claimed
// application, whose "open" action a click activates, in this process or in one the bus starts for it.
namespace lumetra::platform {

namespace linux_gtk {

namespace {

// An execution's place keeps the action and target of the first notices, which a desktop may still hold and
// click after an update; every other place names its kind in a target of its own.
constexpr const char* open_action = "open-lumetra";
// The action map knows the action by its bare name, a notification refers to it with the "app."
// prefix; the two strings must change together.
constexpr const char* open_detailed_action = "app.open-lumetra";
constexpr const char* open_place_action = "open-place";
constexpr const char* open_place_detailed_action = "app.open-place";

class GtkNotifier : public Notifier {
public:
    GtkNotifier(GtkApplication* application, Open open) : application_(application), open_(std::move(open)) {
        // GSimpleAction emits "activate" only for a target of the declared type, so the handler
        // unpacks two strings without checking.
        action_ = Ref<GSimpleAction>::adopt(g_simple_action_new(open_action, G_VARIANT_TYPE("(ss)")));
        signals_.connect(action_.get(), "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* target, gpointer self) {
                             const char* space = nullptr;
                             const char* execution = nullptr;
                             // The "&" borrows the strings from the target: nothing is freed here,
                             // and the pointers hold only as long as the target does.
                             g_variant_get(target, "(&s&s)", &space, &execution);
                             // The empty kind restores what send left out: a notice with kind "",
                             // first "a" and second "b" comes back as open_("", "a", "b").
                             static_cast<GtkNotifier*>(self)->open_("", space, execution);
                         }),
                         this);
        place_action_ = Ref<GSimpleAction>::adopt(g_simple_action_new(open_place_action, G_VARIANT_TYPE("(sss)")));
        signals_.connect(place_action_.get(), "activate",
                         G_CALLBACK(+[](GSimpleAction*, GVariant* target, gpointer self) {
                             const char* kind = nullptr;
                             const char* first = nullptr;
                             const char* second = nullptr;
                             g_variant_get(target, "(&s&s&s)", &kind, &first, &second);
                             static_cast<GtkNotifier*>(self)->open_(kind, first, second);
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action_.get()));
        g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(place_action_.get()));
    }
    ~GtkNotifier() override {
        // The handlers hold this object as a plain pointer, so they are cut off before the actions
        // leave the application and the members go.
        signals_.disconnect_all();
        g_action_map_remove_action(G_ACTION_MAP(application_), open_action);
        g_action_map_remove_action(G_ACTION_MAP(application_), open_place_action);
    }
    GtkNotifier(const GtkNotifier&) = delete;
    GtkNotifier& operator=(const GtkNotifier&) = delete;

    void send(const Notice& notice) override {
        const auto notification = Ref<GNotification>::adopt(g_notification_new(notice.title.c_str()));
        if (!notice.body.empty()) {
            g_notification_set_body(notification.get(), notice.body.c_str());
        }
        // The kind picks action and target together: an empty one sends the pair (first, second),
        // while kind "k" sends ("k", first, second) to the other action.
        if (notice.kind.empty()) {
            g_notification_set_default_action_and_target_value(
                notification.get(), open_detailed_action,
                g_variant_new("(ss)", notice.first.c_str(), notice.second.c_str()));
        } else {
            g_notification_set_default_action_and_target_value(
                notification.get(), open_place_detailed_action,
                g_variant_new("(sss)", notice.kind.c_str(), notice.first.c_str(), notice.second.c_str()));
        }
        // The id is the notice's handle on the desktop: sending again under the same id replaces
        // the earlier notice, and withdraw needs that same id.
        g_application_send_notification(G_APPLICATION(application_), notice.id.c_str(), notification.get());
    }

    void withdraw(const std::string& id) override {
        g_application_withdraw_notification(G_APPLICATION(application_), id.c_str());
    }

    // True as soon as one toplevel window of this process is the active one; with no windows it is
    // false.
    bool application_focused() const override {
        GList* toplevels = gtk_window_list_toplevels();
        bool focused = false;
        for (GList* item = toplevels; item != nullptr && !focused; item = item->next) {
            focused = gtk_window_is_active(GTK_WINDOW(item->data)) != FALSE;
        }
        // The list is the caller's to free, the windows in it are not.
        g_list_free(toplevels);
        return focused;
    }

private:
    // Not owned: the destructor still removes the actions from it, so the application must outlive
    // the notifier.
    GtkApplication* application_;
    Open open_;
    Ref<GSimpleAction> action_;
    Ref<GSimpleAction> place_action_;
    SignalConnections signals_;
};

}  // namespace

}  // namespace linux_gtk

std::unique_ptr<Notifier> Notifier::create(Open open) {
    GtkApplication* application = linux_gtk::claimed_application();
    if (application == nullptr || g_application_get_dbus_connection(G_APPLICATION(application)) == nullptr) {
        return nullptr;
    }
    return std::make_unique<linux_gtk::GtkNotifier>(application, std::move(open));
}

}  // namespace lumetra::platform
