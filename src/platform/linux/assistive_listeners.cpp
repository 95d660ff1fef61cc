#include "platform/linux/assistive_listeners.h"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace lumetra::platform::linux_gtk {

namespace {

constexpr char launcher_name[] = "org.a11y.Bus";
constexpr char launcher_path[] = "/org/a11y/bus";
constexpr char registry_name[] = "org.a11y.atspi.Registry";
constexpr char registry_path[] = "/org/a11y/atspi/registry";
constexpr char registry_interface[] = "org.a11y.atspi.Registry";
// A screen reader registers its few dozen events within moments; the pages start again once, after the last.
constexpr guint settle_ms = 400;

std::vector<std::string_view> segments(std::string_view event) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
        const std::size_t colon = event.find(':', start);
        out.push_back(event.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) {
            return out;
        }
        start = colon + 1;
    }
}

// Whether an event a listener registered ("Object:StateChanged:Focused") is covered by one already known
// ("Object:StateChanged:", "Object:"), as a page process matches them.
bool covered(const std::vector<std::pair<std::string, std::string>>& known, const std::string& event) {
    const auto wanted = segments(event);
    for (const auto& [listener, entry] : known) {
        const auto have = segments(entry);
        bool prefix = true;
        for (std::size_t i = 0; i < have.size() && !have[i].empty(); ++i) {
            if (i >= wanted.size() || have[i] != wanted[i]) {
                prefix = false;
                break;
            }
        }
        if (prefix) {
            return true;
        }
    }
    return false;
}

}  // namespace

using Variant = Owned<GVariant, g_variant_unref>;

// Each call below may finish after this has gone: a cancelled call reports so and touches nothing of ours.
AssistiveListeners::AssistiveListeners(std::function<void()> restart_pages)
    : restart_pages_(std::move(restart_pages)), cancellable_(Ref<GCancellable>::adopt(g_cancellable_new())) {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address != nullptr && *address != '\0') {
        connect_to(address);
        return;
    }
    const auto session = Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!session) {
        return;
    }
    const Completion found = on_completion([this](GObject* source, GAsyncResult* result) {
        const Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        if (reply) {  // else cancelled, or no accessibility bus in this session
            const gchar* address = nullptr;
            g_variant_get(reply.get(), "(&s)", &address);
            connect_to(address);
        }
    });
    // Never started on our account: the toolkit has started it already wherever accessibility is on.
    g_dbus_connection_call(session.get(), launcher_name, launcher_path, launcher_name, "GetAddress", nullptr,
                           G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_.get(),
                           found.callback, found.data);
}

AssistiveListeners::~AssistiveListeners() {
    g_cancellable_cancel(cancellable_.get());
    if (settle_timer_ != 0) {
        g_source_remove(settle_timer_);
    }
    if (subscription_ != 0) {
        g_dbus_connection_signal_unsubscribe(connection_.get(), subscription_);
    }
}

void AssistiveListeners::connect_to(const char* address) {
    const Completion connected = on_completion([this](GObject*, GAsyncResult* result) {
        Error error;
        auto connection = Ref<GDBusConnection>::adopt(g_dbus_connection_new_for_address_finish(result, error.out()));
        if (connection) {
            read_registered(connection.get());
            connection_ = std::move(connection);
        }
    });
    g_dbus_connection_new_for_address(address,
                                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                      nullptr, cancellable_.get(), connected.callback, connected.data);
}

void AssistiveListeners::read_registered(GDBusConnection* connection) {
    // Subscribed before the list is read, so no registration falls between the two.
    subscription_ = g_dbus_connection_signal_subscribe(
        connection, nullptr, registry_interface, nullptr, registry_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant* parameters,
            gpointer self) {
            const gchar* listener = nullptr;
            const gchar* event = nullptr;
            auto* watch = static_cast<AssistiveListeners*>(self);
            if (g_strcmp0(signal, "EventListenerRegistered") == 0 &&
                g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssas)"))) {
                g_variant_get(parameters, "(&s&s@as)", &listener, &event, nullptr);
                watch->registered(listener, event);
            } else if (g_strcmp0(signal, "EventListenerDeregistered") == 0 &&
                       g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) {
                g_variant_get(parameters, "(&s&s)", &listener, &event);
                watch->deregistered(listener, event);
            }
        },
        this, nullptr);
    const Completion read = on_completion([this](GObject* source, GAsyncResult* result) {
        const Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        if (!reply) {
            return;
        }
        GVariantIter* events = nullptr;
        g_variant_get(reply.get(), "(a(ss))", &events);
        const gchar* name = nullptr;
        const gchar* event = nullptr;
        while (g_variant_iter_loop(events, "(&s&s)", &name, &event)) {
            known_.emplace_back(name, event);
        }
        g_variant_iter_free(events);
        listed_ = true;
    });
    g_dbus_connection_call(connection, registry_name, registry_path, registry_interface, "GetRegisteredEvents", nullptr,
                           G_VARIANT_TYPE("(a(ss))"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(), read.callback,
                           read.data);
}

void AssistiveListeners::registered(const std::string& listener, const std::string& event) {
    // Until the list is in, what is heard is in it: the registry answers in the order it registers.
    if (!listed_) {
        return;
    }
    const bool news = !covered(known_, event);
    known_.emplace_back(listener, event);
    if (!news) {
        return;
    }
    if (settle_timer_ != 0) {
        g_source_remove(settle_timer_);
    }
    settle_timer_ = g_timeout_add(settle_ms, &AssistiveListeners::settled, this);
}

// A page process keeps sending what it once learned, but one started since has not: a listener that comes back
// is news again.
void AssistiveListeners::deregistered(const std::string& listener, const std::string& event) {
    std::erase_if(
        known_, [&](const auto& entry) { return entry.first == listener && (event.empty() || entry.second == event); });
}

gboolean AssistiveListeners::settled(gpointer data) {
    auto* self = static_cast<AssistiveListeners*>(data);
    self->settle_timer_ = 0;
    self->restart_pages_();
    return G_SOURCE_REMOVE;
}

}  // namespace lumetra::platform::linux_gtk
