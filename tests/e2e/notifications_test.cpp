// Notifications of work that finished while the user looked elsewhere: sent to the session's notification service
// only for what changed after the watch began and only while no window is focused, and a click opens the execution.
// No notification server can run here whose calls a test could read back, so a small one on the test's session bus
// records what the application sends; the application's side is the real one (GNotification, the session bus).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/local_page.h"
#include "support/samples.h"

namespace lumetra {
namespace {

using test::crew_path;
using test::DesktopApp;
using test::feed_path;
using test::view_path;

// Running in the sample workspace at the start, and the space it belongs to.
constexpr std::string_view supplier_brief = "b7e2f9043a6c1d88";
constexpr std::string_view supplier_brief_title = "Draft the supplier brief for sealed probes";
constexpr std::string_view supplier_brief_space_key = "sessionId";
constexpr std::string_view curtailment = "d2a85f1c6e3b907a";
constexpr std::string_view curtailment_title = "Model curtailment savings for the shortlisted sites";
// Quill's room in the development service, and how the page and a notice name it.
constexpr std::string_view quill_room = "delta:9f24d6a1-5c08-4e3b-a7f9-2d61e8b0c435";
constexpr std::string_view quill_name = "Quill · writer";

constexpr const char* server_interface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

struct Shown {
    std::uint32_t id = 0;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
};

// The desktop's notification service as far as the application reaches it: it owns the well-known name on the
// session bus, keeps every Notify and CloseNotification, and can report a click.
class NotificationServer {
public:
    NotificationServer() {
        thread_ = std::thread([this] { serve(); });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ready_; });
    }
    ~NotificationServer() {
        g_main_loop_quit(loop_);
        thread_.join();
    }
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;

    bool owned() const { return owned_; }

    std::vector<Shown> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    std::vector<std::uint32_t> closed() {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    ::testing::AssertionResult wait_for_shown(std::size_t count) {
        return DesktopApp::wait_for(std::to_string(count) + " notification(s)",
                                    [&] { return shown().size() >= count; });
    }
    void click(std::uint32_t id) {
        g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, "default"), nullptr);
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
    }

private:
    void serve() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(server_interface, nullptr);
        static const GDBusInterfaceVTable vtable{&NotificationServer::call, nullptr, nullptr, {}};
        const guint object = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                               node->interfaces[0], &vtable, this, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.Notifications", 4U), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, nullptr);
        if (reply != nullptr) {
            guint32 answer = 0;
            g_variant_get(reply, "(u)", &answer);
            owned_ = answer == 1;  // the primary owner
            g_variant_unref(reply);
        }
        {
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        changed_.notify_all();
        g_main_loop_run(loop_);
        g_dbus_connection_unregister_object(connection_, object);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
        g_object_unref(connection_);
    }

    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                     GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self_data) {
        auto* self = static_cast<NotificationServer*>(self_data);
        const std::string name = method;
        if (name == "Notify") {
            const char* summary = nullptr;
            const char* body = nullptr;
            GVariantIter* actions = nullptr;
            guint32 replaces = 0;
            g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", nullptr, &replaces, nullptr, &summary, &body, &actions,
                          nullptr, nullptr);
            Shown shown;
            shown.summary = summary;
            shown.body = body;
            const char* action = nullptr;
            while (g_variant_iter_next(actions, "&s", &action)) {
                shown.actions.emplace_back(action);
            }
            g_variant_iter_free(actions);
            std::lock_guard lock(self->mutex_);
            shown.id = replaces != 0 ? replaces : ++self->next_id_;
            self->shown_.push_back(shown);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", shown.id));
            return;
        }
        if (name == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            {
                std::lock_guard lock(self->mutex_);
                self->closed_.push_back(id);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        if (name == "GetCapabilities") {
            const char* capabilities[] = {"actions", "body", nullptr};
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
            return;
        }
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "recorder", "lumetra-tests", "1", "1.2"));
    }

    std::thread thread_;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool owned_ = false;
    std::uint32_t next_id_ = 0;
    std::vector<Shown> shown_;
    std::vector<std::uint32_t> closed_;
};

// Keyboard focus as the display gives it: on the window with this title, or on none of the application's.
void focus_window(std::string_view title) {
    (void)test::output_of("xdotool search --onlyvisible --name '^" + std::string(title) +
                          "$' windowfocus --sync 2>/dev/null");
}
void focus_nothing() {
    // Away from every window first: with no window manager the pointer's window takes the focus.
    (void)test::output_of("xdotool mousemove 1919 1199 2>/dev/null");
    (void)test::output_of("xdotool windowfocus --sync $(xwininfo -root | awk '/Window id/{print $4}') 2>/dev/null");
}

class Notifications : public test::ServiceTest {
protected:
    Notifications() : ServiceTest(true) {}

    // The sample view with one execution's status changed, as the service then answers it.
    void set_status(std::string_view id, std::string_view status) {
        for (Json& job : view_["jobs"]) {
            if (job["id"] == id) {
                job["status"] = status;
            }
        }
        service.put_data("view", view_.dump());
    }
    // The application started, its page and its native watch each holding a stream of the feed once they have
    // read the workspace (which has completed executions already).
    ::testing::AssertionResult started(DesktopApp& app) {
        auto streams = service.wait_for_streams(feed_path, 2, mark_);
        if (!streams) {
            return streams;
        }
        return app.wait_until("workspace", "location.pathname === '/lumetras' && document.readyState === 'complete'");
    }
    // An event on the feed, and the snapshot read it leads to in the watch and in the page.
    ::testing::AssertionResult event_read() {
        const std::size_t reads = service.count_requests(view_path);
        service.events({{"path", feed_path}, {"lines", {"data: {\"kind\":\"execution\"}", ""}}});
        return service.wait_for_requests(view_path, static_cast<int>(reads) + 2);
    }
    // Two events, the second read only after the first read was looked at (one read at a time).
    ::testing::AssertionResult events_looked_at() {
        auto first = event_read();
        return first ? event_read() : first;
    }
    // The space an execution of the sample view belongs to.
    std::string space_of(std::string_view id) const {
        for (const Json& job : view_["jobs"]) {
            if (job["id"] == id) {
                return job[std::string(supplier_brief_space_key)].get<std::string>();
            }
        }
        return "";
    }
    // The notification server in place and the sample view read, with no window to start on focused.
    void unfocused_start(const NotificationServer& server) {
        ASSERT_TRUE(server.owned()) << "another notification service owns the name on this bus";
        ASSERT_NO_FATAL_FAILURE(load_view());
        focus_nothing();
    }
    // The supplier brief completed while no window is focused, and its one notification.
    void supplier_brief_notified(NotificationServer& server, DesktopApp& app, Shown& shown) {
        ASSERT_TRUE(started(app));
        set_status(supplier_brief, "completed");
        ASSERT_TRUE(event_read());
        ASSERT_TRUE(server.wait_for_shown(1));
        shown = server.shown().front();
        ASSERT_EQ(shown.summary, supplier_brief_title);
    }
    static ::testing::AssertionResult withdrawn(NotificationServer& server, std::uint32_t id) {
        return DesktopApp::wait_for("the notification withdrawn", [&] {
            const auto closed = server.closed();
            return std::ranges::find(closed, id) != closed.end();
        });
    }
    void load_view() {
        auto broker = service.broker();
        auto body = broker->bytes(broker->get("/api/view/lumetras", test::dev_token), 8'388'608, "unreachable");
        ASSERT_TRUE(body) << body.error().text;
        view_ = Json::parse(std::string(body->view()));
    }

    Json view_;
    std::uint64_t mark_ = service.stream_mark();
};

TEST_F(Notifications, AnExecutionThatCompletesWhileUnfocusedNotifiesOnceAndAClickOpensIt) {
    NotificationServer server;
    ASSERT_TRUE(server.owned()) << "another notification service owns the name on this bus";
    ASSERT_NO_FATAL_FAILURE(load_view());
    focus_nothing();
    DesktopApp app;
    ASSERT_TRUE(started(app));

    // Focused: the user sees it, nothing is sent.
    focus_window("Lumetra");
    ASSERT_TRUE(app.wait_until("workspace", "document.hasFocus()"));
    set_status(curtailment, "failed");
    ASSERT_TRUE(events_looked_at());

    // Unfocused: one notification naming the execution and its status.
    focus_nothing();
    ASSERT_TRUE(app.wait_until("workspace", "!document.hasFocus()"));
    set_status(supplier_brief, "completed");
    ASSERT_TRUE(event_read());
    ASSERT_TRUE(server.wait_for_shown(1));
    ASSERT_TRUE(events_looked_at());  // read again unchanged: nothing more
    const auto shown = server.shown();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].summary, supplier_brief_title);
    EXPECT_EQ(shown[0].body, "Lumetra completed.");
    EXPECT_EQ(shown[0].actions.size(), 2U);  // the default action and its label

    // A click opens that execution in the workspace window and takes the notification away.
    const std::string space = space_of(supplier_brief);
    server.click(shown[0].id);
    ASSERT_TRUE(app.wait_for_url("workspace", [&](const std::string& url) {
        return url.ends_with("/lumetras?space=" + space + "&execution=" + std::string(supplier_brief));
    }));
    EXPECT_TRUE(withdrawn(server, shown[0].id));
    EXPECT_EQ(server.shown().size(), 1U);
}

// Opened without the notification, an execution's notice no longer applies either: in the local window (its
// captured reply read), or in the workspace window on its page.
TEST_F(Notifications, ANoticeIsWithdrawnOnceItsExecutionIsOpenedInAWindow) {
    NotificationServer server;
    ASSERT_NO_FATAL_FAILURE(unfocused_start(server));
    DesktopApp app;
    Shown shown;
    ASSERT_NO_FATAL_FAILURE(supplier_brief_notified(server, app, shown));
    EXPECT_TRUE(server.closed().empty());
    app.choose_menu_item("workspace-tools");
    ASSERT_TRUE(app.page("main").wait("signedIn"));
    // The page's own read of the captured reply, as opening the execution asks for it.
    auto answer = app.run("main",
                          "await window.lumetraBridge.call('snapshot', {}); return await "
                          "window.lumetraBridge.call('execution_reply', {id: '" +
                              std::string(supplier_brief) + "'});");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(withdrawn(server, shown.id));

    focus_nothing();
    ASSERT_TRUE(app.wait_until("main", "!document.hasFocus()"));
    set_status(curtailment, "completed");
    ASSERT_TRUE(event_read());
    ASSERT_TRUE(server.wait_for_shown(2));
    const Shown second = server.shown().back();
    const std::string page = "/lumetras?space=" + space_of(curtailment) + "&execution=" + std::string(curtailment);
    ASSERT_TRUE(app.run("workspace", "location.assign(" + to_text(Json(page)) + "); return true;"));
    ASSERT_TRUE(app.wait_for_url("workspace", [&](const std::string& url) { return url.ends_with(page); }));
    EXPECT_TRUE(withdrawn(server, second.id));
    EXPECT_EQ(server.shown().size(), 2U);
}

TEST_F(Notifications, SeveralWithinAMomentBecomeOneSummary) {
    NotificationServer server;
    ASSERT_TRUE(server.owned());
    ASSERT_NO_FATAL_FAILURE(load_view());
    focus_nothing();
    DesktopApp app;
    ASSERT_TRUE(started(app));
    set_status(supplier_brief, "completed");
    set_status(curtailment, "cancelled");
    ASSERT_TRUE(event_read());
    ASSERT_TRUE(server.wait_for_shown(1));
    const auto shown = server.shown();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].summary, "2 Lumetras finished");
    EXPECT_EQ(shown[0].body, "Open Lumetra to see them.");
}

// A message the room accepted is followed by the native side until its answer comes: one notice under the agent's
// name, left up while the open room only follows its changes unseen, and its click opens that room.
TEST_F(Notifications, ACrewReplyNotifiesOnceAndAClickOpensTheRoom) {
    NotificationServer server;
    ASSERT_NO_FATAL_FAILURE(unfocused_start(server));
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    ASSERT_TRUE(main.check("click", "#private-room"));
    ASSERT_TRUE(main.wait_for(std::string(quill_name), "text", "#crew-rooms .crew-grid [aria-pressed=true]"));
    focus_nothing();
    ASSERT_TRUE(app.wait_until("main", "!document.hasFocus()"));

    const auto mark = service.stream_mark();
    ASSERT_TRUE(main.check("fill", "Message " + std::string(quill_name), "Is the probe brief final?"));
    ASSERT_TRUE(main.check("press", "Send to " + std::string(quill_name)));
    ASSERT_TRUE(server.wait_for_shown(1));
    const Shown shown = server.shown().front();
    EXPECT_EQ(shown.summary, quill_name);
    EXPECT_EQ(shown.body, "Replied in the Private Room.");
    // The answer came: the room's follower, the only stream opened since the send, lets its stream go.
    ASSERT_TRUE(DesktopApp::wait_for("the follower's stream closed", [&] {
        return service.events({{"path", crew_path}, {"lines", {":", ""}}, {"after", mark}}) == 0;
    }));
    // The open room read the answer too, unseen: the notice stays.
    ASSERT_TRUE(main.wait_for(3, "count", "#crew-rooms .room-history .shared-chat-words"));
    const auto reads = static_cast<int>(service.count_requests(crew_path));
    ASSERT_TRUE(main.check("press", "Refresh conversation"));
    ASSERT_TRUE(service.wait_for_requests(crew_path, reads + 1));
    EXPECT_TRUE(server.closed().empty());

    // Another room open, the click turns the window to Quill's.
    ASSERT_TRUE(main.check("press", "Mica · research lead"));
    ASSERT_TRUE(main.wait_for("Mica · research lead", "text", "#crew-rooms .room h2"));
    server.click(shown.id);
    ASSERT_TRUE(app.wait_for_url("main", [](const std::string& url) {
        return url.ends_with("view=private-room&room=" + std::string(quill_room));
    }));
    ASSERT_TRUE(main.wait_for(std::string(quill_name), "text", "#crew-rooms .room h2"));
    ASSERT_TRUE(main.wait("textIncludes", "#crew-rooms .room-history", "Is the probe brief final?"));
    EXPECT_TRUE(withdrawn(server, shown.id));
    EXPECT_EQ(server.shown().size(), 1U);
}

// A disconnect ends the watch with the session: its stream goes, and what finishes while signed out is never told,
// not even once the user signs in again, when the watch begins afresh from what it then reads.
TEST_F(Notifications, ADisconnectEndsTheWatchAndASignInStartsItAfresh) {
    NotificationServer server;
    ASSERT_NO_FATAL_FAILURE(unfocused_start(server));
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    test::Page workspace = app.page("workspace");
    ASSERT_TRUE(main.wait("signedIn"));
    ASSERT_TRUE(workspace.wait("catalogueShown"));
    ASSERT_TRUE(service.wait_for_streams(feed_path, 2, mark_));  // the page's and the watch's
    ASSERT_TRUE(main.check("click", "#disconnect"));
    ASSERT_TRUE(main.check("click", "#confirm-disconnect"));
    ASSERT_TRUE(service.wait_for_streams_closed(feed_path, mark_));
    set_status(supplier_brief, "completed");
    EXPECT_EQ(service.events({{"path", feed_path}, {"lines", {"data: {\"kind\":\"execution\"}", ""}}}), 0);
    // The workspace window shown and the local window closed: the watch and the workspace page are then the only
    // readers of the workspace.
    ASSERT_TRUE(workspace.wait("loadedAt", "/login"));  // the disconnect's reload
    ASSERT_TRUE(app.run("workspace", "window.beforeMenu = true; return true;"));
    app.choose_menu_item("workspace-home");
    ASSERT_TRUE(app.wait_until("workspace",
                               "!window.beforeMenu && location.pathname === '/login' && "
                               "document.readyState === 'complete'"));
    ASSERT_EQ(app.window("workspace")["visible"], true);
    app.close_window("main");

    const auto mark = service.stream_mark();
    ASSERT_TRUE(workspace.check("go", "/__dev/login?account=another-researcher"));
    ASSERT_TRUE(workspace.wait("catalogueShown")) << workspace.call("location", "href");
    ASSERT_TRUE(service.wait_for_streams(feed_path, 2, mark));  // the workspace page's and the watch's
    focus_nothing();
    ASSERT_TRUE(app.wait_until("workspace", "!document.hasFocus()"));
    // The watch's read for an event comes after its first read (one read at a time): that one is in too.
    ASSERT_TRUE(event_read());
    set_status(curtailment, "completed");
    ASSERT_TRUE(event_read());
    ASSERT_TRUE(server.wait_for_shown(1));
    const auto shown = server.shown();
    ASSERT_EQ(shown.size(), 1U);
    EXPECT_EQ(shown[0].summary, curtailment_title);
    EXPECT_EQ(shown[0].body, "Lumetra completed.");
}

// An image commission the user sent is followed until its run ends: one notice, and its click opens that run.
TEST_F(Notifications, AnImageRunThatEndsNotifiesOnceAndAClickOpensIt) {
    NotificationServer server;
    ASSERT_NO_FATAL_FAILURE(unfocused_start(server));
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    ASSERT_NO_FATAL_FAILURE(test::review_image_commission(main));
    focus_nothing();
    ASSERT_TRUE(app.wait_until("main", "!document.hasFocus()"));
    ASSERT_TRUE(main.check("press", "Send image commission"));
    ASSERT_TRUE(main.wait("exists", ".image-run-identity")) << main.text("#matrix");
    const std::string identity = main.call("attribute", ".image-run-identity", "data-request-id").get<std::string>();
    // Another view open meanwhile: the click has to bring the run back.
    ASSERT_TRUE(main.check("click", "#private-room"));

    ASSERT_TRUE(server.wait_for_shown(1));
    const Shown shown = server.shown().front();
    EXPECT_EQ(shown.summary, "Image commission");
    EXPECT_EQ(shown.body, "Images are ready for your review.");
    server.click(shown.id);
    ASSERT_TRUE(app.wait_for_url(
        "main", [&](const std::string& url) { return url.ends_with("view=explore&imageRun=" + identity); }));
    ASSERT_TRUE(main.wait_for(identity, "attribute", ".image-run-identity", "data-request-id")) << main.text("#matrix");
    ASSERT_TRUE(main.wait("hasButton", "Open Image 1")) << main.text("#matrix");
    EXPECT_TRUE(withdrawn(server, shown.id));
    EXPECT_EQ(server.shown().size(), 1U);
}

// A Governor deployment the user confirmed is followed until its run ends; the click raises the window that shows
// it, keeping its Vellmar connection.
TEST_F(Notifications, ADeploymentThatEndsNotifiesOnceAndAClickShowsItsProgress) {
    NotificationServer server;
    ASSERT_NO_FATAL_FAILURE(unfocused_start(server));
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    ASSERT_TRUE(main.check("click", "#governor"));
    ASSERT_TRUE(main.wait("hasControl", "Vellmar URL"));
    ASSERT_TRUE(main.check("fill", "Vellmar URL", service.origin()));
    ASSERT_TRUE(main.check("fill", "Account", "northwind-compute"));
    ASSERT_TRUE(main.check("fill", "Access token", "vlm_dev_7c1f0e9a4b2d4c6e8a0b3d5f7e9c1a2b"));
    ASSERT_TRUE(main.check("press", "Connect"));
    ASSERT_TRUE(main.wait("hasButton", "Find Vast offers")) << main.text(".governor-status");
    ASSERT_TRUE(main.check("press", "Find Vast offers"));
    ASSERT_TRUE(main.wait("hasOptions", "Vast offer")) << main.text(".governor-status");
    ASSERT_TRUE(main.check("fill", "Maximum USD per hour", "2"));
    ASSERT_TRUE(main.check("press", "Review deployment"));
    ASSERT_TRUE(main.wait("hasButton", "Confirm rent and deploy")) << main.text(".governor-status");
    focus_nothing();
    ASSERT_TRUE(app.wait_until("main", "!document.hasFocus()"));
    ASSERT_TRUE(main.check("press", "Confirm rent and deploy"));
    ASSERT_TRUE(main.wait("exists", ".run-state")) << main.text(".governor-status");
    const std::string run = main.text(".run-state");  // "Run <id> · provisioning"

    ASSERT_TRUE(server.wait_for_shown(1));
    const Shown shown = server.shown().front();
    EXPECT_EQ(shown.summary, "Deployment progress");
    EXPECT_EQ(shown.body, run.substr(0, run.find(" · ")) + " · succeeded");
    const std::string url = app.window("main").value("url", "");
    server.click(shown.id);
    ASSERT_TRUE(app.wait_until("main", "document.hasFocus()"));
    EXPECT_TRUE(withdrawn(server, shown.id));
    EXPECT_EQ(app.window("main").value("url", ""), url);
    EXPECT_TRUE(main.wait("hasButton", "Check deployment")) << main.text("#governor-panel");
    EXPECT_EQ(server.shown().size(), 1U);
}

}  // namespace
}  // namespace lumetra
