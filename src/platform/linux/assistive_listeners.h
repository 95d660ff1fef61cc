#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/gobject.h"

namespace lumetra::platform::linux_gtk {

// Sandboxed web processes learn which accessibility events are wanted only when they start: WebKit's bus proxy
// for them passes no later registration. This watches the accessibility bus's registry for a listener that wants
// events no page process has heard of (a screen reader or magnifier started after Lumetra) and, once such a burst
// of registrations has settled, asks for the pages to be started afresh.
class AssistiveListeners {
public:
    explicit AssistiveListeners(std::function<void()> restart_pages);
    ~AssistiveListeners();
    AssistiveListeners(const AssistiveListeners&) = delete;
    AssistiveListeners& operator=(const AssistiveListeners&) = delete;

private:
    void connect_to(const char* address);
    void read_registered(GDBusConnection* connection);
    void registered(const std::string& listener, const std::string& event);
    void deregistered(const std::string& listener, const std::string& event);
    static gboolean settled(gpointer self);

    std::function<void()> restart_pages_;
    Ref<GCancellable> cancellable_;
    Ref<GDBusConnection> connection_;
    guint subscription_ = 0;
    guint settle_timer_ = 0;
    // Each listener's bus name and an event it asked for.
    std::vector<std::pair<std::string, std::string>> known_;
    bool listed_ = false;
};

}  // namespace lumetra::platform::linux_gtk
