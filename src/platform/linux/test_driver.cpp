/*
 * Lets a test steer the running program over a Unix socket, with one JSON object per line in each
 * direction. An accepted socket becomes a Connection; read_next reads a line, handle carries out
 * its "op" and answer writes the reply, after which the next read begins. Script and snapshot
 * replies come from callbacks, so they can arrive after replies to later requests, and the test
 * must match them by id. Pending reads and callbacks share ownership of the Connection, which
 * lasts until the last of them is done.
 */
#include "platform/test_driver.h"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "common/json.h"
#include "platform/linux/window.h"

namespace lumetra::platform {

namespace {

// The shell is borrowed and must outlive the connection. The output stream belongs to the socket,
// so it is valid only while the socket reference is held.
struct Connection {
    Shell* shell;
    linux_gtk::Ref<GSocketConnection> socket;
    // This stream buffers and may take in more than one line at a time, so all reads must go
    // through this same object or requests would be lost.
    linux_gtk::Ref<GDataInputStream> input;
    GOutputStream* output;  // the socket's
};

void read_next(const std::shared_ptr<Connection>& connection);

// Copies the request's id into the reply: a quit request with id 7 is answered with id 7 and "ok"
// null. The newline ends the message.
void answer(const std::shared_ptr<Connection>& connection, const Json& id, Json reply) {
    reply["id"] = id;
    const std::string line = to_text(reply) + "\n";
    g_output_stream_write_all(connection->output, line.data(), line.size(), nullptr, nullptr, nullptr);
}

// Null for a window that is not a GtkWebWindow or has no widget; the helpers below accept that
// null.
GtkWidget* toplevel(Window& window) {
    const auto* gtk_window = linux_gtk::GtkWebWindow::of(window);
    return gtk_window != nullptr ? gtk_window->widget() : nullptr;
}

// Delivers a key press to the window as the display server would, accelerators included.
bool press_key(Window& window, const std::string& accelerator) {
    GtkWidget* widget = toplevel(window);
    guint keyval = 0;
    GdkModifierType modifiers{};
    gtk_accelerator_parse(accelerator.c_str(), &keyval, &modifiers);
    // A keyval of 0 means that the accelerator did not parse; a widget without a GdkWindow is not
    // realized and cannot receive events.
    if (widget == nullptr || keyval == 0 || gtk_widget_get_window(widget) == nullptr) {
        return false;
    }
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkKeymapKey* entries = nullptr;
    gint count = 0;
    // GTK matches accelerators by hardware keycode and group as well as state, so the keyval alone
    // is not enough. The lookup fails when the current layout has no key for it.
    const bool mapped =
        gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &entries, &count);
    // Takes ownership before the early return, so the array is freed on both paths.
    const linux_gtk::Owned<GdkKeymapKey, g_free> keys(entries);
    if (!mapped || count == 0) {
        return false;
    }
    const linux_gtk::Owned<GdkEvent, gdk_event_free> owned(gdk_event_new(GDK_KEY_PRESS));
    GdkEvent* event = owned.get();
    // Freeing the event drops a reference to its window, so the event needs one of its own.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    event->key.hardware_keycode = static_cast<guint16>(keys.get()[0].keycode);
    event->key.group = static_cast<guint8>(keys.get()[0].group);
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    // Dispatches at once: the handlers have run by the time this returns.
    gtk_main_do_event(event);
    return true;
}

// The visible windows standing over this one (the print dialog, the shortcut window), by their GTK type name.
std::vector<GtkWindow*> transients_of(GtkWidget* widget) {
    std::vector<GtkWindow*> found;
    // Only the list nodes are owned and freed here; the windows in it are borrowed.
    const linux_gtk::Owned<GList, g_list_free> toplevels(gtk_window_list_toplevels());
    for (GList* item = toplevels.get(); item != nullptr; item = item->next) {
        auto* candidate = GTK_WINDOW(item->data);
        // Without the null check, a missing widget would match every visible window that has no
        // parent.
        if (widget != nullptr && gtk_window_get_transient_for(candidate) == GTK_WINDOW(widget) &&
            gtk_widget_get_visible(GTK_WIDGET(candidate))) {
            found.push_back(candidate);
        }
    }
    return found;
}

// Whether the window shows an icon of its own or the application's default one.
bool carries_icon(GtkWidget* widget) {
    if (widget == nullptr) {
        return false;
    }
    const linux_gtk::Owned<GList, g_list_free> defaults(gtk_window_get_default_icon_list());
    return gtk_window_get_icon(GTK_WINDOW(widget)) != nullptr || defaults != nullptr;
}

// The type of the widget that has the window's keyboard focus, or "" for none.
std::string focus_of(GtkWidget* widget) {
    GtkWidget* focus = widget != nullptr ? gtk_window_get_focus(GTK_WINDOW(widget)) : nullptr;
    return focus != nullptr ? G_OBJECT_TYPE_NAME(focus) : "";
}

// The menus shown over any window (a context menu), each as the labels of its items; with `close`, closed too.
Json popup_menus(bool close) {
    Json menus = Json::array();
    const linux_gtk::Owned<GList, g_list_free> toplevels(gtk_window_list_toplevels());
    for (GList* item = toplevels.get(); item != nullptr; item = item->next) {
        // GTK puts a popped-up menu in a toplevel of its own, as that window's child, so menus are
        // found through the toplevels.
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
        if (child == nullptr || !GTK_IS_MENU(child) || !gtk_widget_get_visible(GTK_WIDGET(item->data))) {
            continue;
        }
        Json labels = Json::array();
        const linux_gtk::Owned<GList, g_list_free> entries(gtk_container_get_children(GTK_CONTAINER(child)));
        for (GList* entry = entries.get(); entry != nullptr; entry = entry->next) {
            // Separators are left out, so a menu of Copy, a separator and Paste gives two labels.
            // An item without a label still gives "", which keeps the positions right.
            if (GTK_IS_MENU_ITEM(entry->data) && !GTK_IS_SEPARATOR_MENU_ITEM(entry->data)) {
                const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(entry->data));
                labels.push_back(label != nullptr ? label : "");
            }
        }
        menus.push_back(std::move(labels));
        // The labels have been read by now, so the reply describes the menu as it was before
        // closing.
        if (close) {
            gtk_menu_popdown(GTK_MENU(child));
        }
    }
    return menus;
}

Json dialogs_of(GtkWidget* widget) {
    Json names = Json::array();
    for (GtkWindow* dialog : transients_of(widget)) {
        names.push_back(G_OBJECT_TYPE_NAME(dialog));
    }
    return names;
}

// The fields that only a GtkWebWindow can supply fall back to false, "" or a zoom of 1.0, so the
// reply has the same keys for any window.
Json window_state(Window& window) {
    const auto [width, height] = window.inner_size();
    GtkWidget* widget = toplevel(window);
    auto* gtk_window = linux_gtk::GtkWebWindow::of(window);
    return {{"label", window.label()},
            {"active", widget != nullptr && gtk_window_is_active(GTK_WINDOW(widget))},
            {"title", window.title()},
            {"visible", window.visible()},
            {"url", window.current_url()},
            {"width", width},
            {"height", height},
            {"refusedNavigations", window.refused_navigations()},
            {"pendingCalls", window.pending_calls()},
            {"handOverGuarded", gtk_window != nullptr && gtk_window->hand_over_guarded()},
            {"scriptContextAlive", gtk_window != nullptr && gtk_window->script_context_alive()},
            {"hasIcon", carries_icon(widget)},
            {"keyboardFocus", focus_of(widget)},
            {"zoom", gtk_window != nullptr ? gtk_window->zoom_level() : 1.0},
            {"findBar", gtk_window != nullptr && gtk_window->find_bar_open()},
            {"findText", gtk_window != nullptr ? gtk_window->find_text() : ""},
            {"findCount", gtk_window != nullptr ? gtk_window->find_count() : ""},
            {"failurePage", gtk_window != nullptr && gtk_window->shows_load_failure()},
            {"stoppedPage", gtk_window != nullptr && gtk_window->shows_stopped_page()},
            {"dialogs", dialogs_of(widget)}};
}

// Operations on the whole program come first, because past the window lookup a request without a
// valid label ends in an error. Each branch must answer and return, or the request would fall
// through to "unknown operation".
void handle(const std::shared_ptr<Connection>& connection, const Json& request) {
    Shell& shell = *connection->shell;
    const Json id = request.value("id", Json());
    const std::string op = request.value("op", "");
    // Captures by reference, so it may be used only before handle returns. Callbacks that answer
    // later copy the connection and id instead.
    auto error = [&](const std::string& message) { answer(connection, id, {{"error", message}}); };

    if (op == "windows") {
        Json list = Json::array();
        for (Window* window : shell.windows()) {
            list.push_back(window_state(*window));
        }
        answer(connection, id, {{"ok", list}});
        return;
    }
    if (op == "menu") {
        // The "ok" says only that the call was made, not that such an item exists.
        shell.activate_menu_item(request.value("item", ""));
        answer(connection, id, {{"ok", nullptr}});
        return;
    }
    if (op == "popup-menus") {
        answer(connection, id, {{"ok", popup_menus(request.value("close", false))}});
        return;
    }
    if (op == "quit") {
        // Answers before quitting, so that the reply is written while the program still runs.
        answer(connection, id, {{"ok", nullptr}});
        shell.quit();
        return;
    }
    Window* window = shell.find(request.value("window", ""));
    if (window == nullptr) {
        error("no such window");
        return;
    }
    if (op == "eval") {
        window->evaluate(request.value("script", ""), [connection, id](Result<std::string> result) {
            if (!result) {
                answer(connection, id, {{"error", result.error().text}});
                return;
            }
            // The script's result is JSON text, parsed so that "3" is sent as the number 3. Text
            // that does not parse becomes null, still under "ok".
            auto value = parse_json(*result);
            answer(connection, id, {{"ok", value ? *value : Json()}});
        });
        return;
    }
    if (op == "snapshot") {
        window->snapshot(request.value("path", ""), [connection, id](Result<void> result) {
            answer(connection, id, result ? Json{{"ok", nullptr}} : Json{{"error", result.error().text}});
        });
        return;
    }
    if (op == "end-page-process") {
        window->end_page_process();
        answer(connection, id, {{"ok", nullptr}});
        return;
    }
    if (op == "key") {
        // The "no such key" error covers every false from press_key, including a window that is
        // not realized.
        answer(connection, id,
               press_key(*window, request.value("accelerator", "")) ? Json{{"ok", nullptr}}
                                                                    : Json{{"error", "no such key"}});
        return;
    }
    if (op == "resize") {
        if (GtkWidget* widget = toplevel(*window)) {
            // This only asks for a size, and the window may take it after the reply is sent. A
            // width or height left out counts as 1.
            gtk_window_resize(GTK_WINDOW(widget), request.value("width", 1), request.value("height", 1));
        }
        answer(connection, id, {{"ok", nullptr}});
        return;
    }
    // Closes what stands over the window as its close button would (a dialog answers as cancelled).
    if (op == "close-dialogs") {
        for (GtkWindow* dialog : transients_of(toplevel(*window))) {
            // Goes through the window's delete-event, which for the shortcut window hides it, so
            // it then drops out of transients_of. GTK may deliver that event after this reply, so
            // a test should wait for "dialogs" to empty.
            gtk_window_close(dialog);
        }
        answer(connection, id, {{"ok", nullptr}});
        return;
    }
    if (op == "close") {
        window->close();
        answer(connection, id, {{"ok", nullptr}});
        return;
    }
    // Reached only with a valid window; an unknown operation without one is reported as "no such
    // window".
    error("unknown operation");
}

// Each call starts a single read, and its completion starts the next, so requests are handled in
// the order they came. The captured connection keeps the streams alive while waiting.
void read_next(const std::shared_ptr<Connection>& connection) {
    const auto finished = linux_gtk::on_completion([connection](GObject* source, GAsyncResult* result) {
        gsize length = 0;
        const linux_gtk::Text line(
            g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr));
        // A failed read also gives null and ends the chain. An empty line does not: it is text of
        // length 0, which is passed over like other lines that are not JSON objects, without a
        // reply.
        if (!line) {
            return;  // the test closed its end
        }
        const auto request = parse_json(std::string_view(line.get(), length));
        if (request && request->is_object()) {
            handle(connection, *request);
        }
        read_next(connection);
    });
    g_data_input_stream_read_line_async(connection->input.get(), G_PRIORITY_DEFAULT, nullptr, finished.callback,
                                        finished.data);
}

// The signal lends the socket only for the call, so the connection takes a reference of its own to
// keep it open. TRUE stops further handlers for this socket.
gboolean on_incoming(GSocketService*, GSocketConnection* socket, GObject*, gpointer data) {
    auto connection = std::make_shared<Connection>();
    connection->shell = static_cast<Shell*>(data);
    connection->socket = linux_gtk::Ref<GSocketConnection>::share(socket);
    connection->input = linux_gtk::Ref<GDataInputStream>::adopt(
        g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(socket))));
    connection->output = g_io_stream_get_output_stream(G_IO_STREAM(socket));
    read_next(connection);
    return TRUE;
}

}  // namespace

// The shell is handed to the handler as a plain pointer and reaches each connection that way, so
// it must outlive the service.
void attach_test_driver(Shell& shell, const std::string& socket_path) {
    GSocketService* service = g_socket_service_new();
    const auto address = linux_gtk::Ref<GSocketAddress>::adopt(g_unix_socket_address_new(socket_path.c_str()));
    g_socket_listener_add_address(G_SOCKET_LISTENER(service), address.get(), G_SOCKET_TYPE_STREAM,
                                  G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, nullptr);
    // The service and its handler live as long as the process.
    g_signal_connect(service, "incoming", G_CALLBACK(&on_incoming), &shell);
    g_socket_service_start(service);
}

}  // namespace lumetra::platform
