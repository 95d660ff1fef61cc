// The local window without dead ends: a crew reply's link reaches the system browser, "Download PNG" saves
// through the application, a sign-out seen by a command locks the page, and a live update keeps typed text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/local_page.h"

namespace lumetra {
namespace {

using test::crew_path;
using test::DesktopApp;
using test::drift_title;
using test::feed_path;
using test::view_path;

constexpr std::string_view quill_session = "9f24d6a1-5c08-4e3b-a7f9-2d61e8b0c435";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

class Continuity : public test::LocalPageTest {
protected:
    // Waits until the application itself (not a hosted page, whose web view names itself) has asked for `path`.
    ::testing::AssertionResult wait_for_native_read(std::string_view path) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            for (const Json& entry : service.requests()) {
                if (entry.value("path", "").starts_with(path) && !entry["headers"].contains("user-agent")) {
                    return ::testing::AssertionSuccess();
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a poll of the log, not a synchronisation
        }
        return ::testing::AssertionFailure() << "no read of " << path << " by the application";
    }

    // Opens the drift result's "Design the next commission" composer from the overview.
    static void open_composer(test::Page& main) {
        ASSERT_NO_FATAL_FAILURE(test::open_execution(main, drift_title));
        ASSERT_TRUE(main.wait("buttonEnabled", "Explore the next move"));
        ASSERT_TRUE(main.check("press", "Explore the next move"));
        ASSERT_TRUE(main.wait("hasButton", "Design the next commission"));
        ASSERT_TRUE(main.check("press", "Design the next commission"));
        ASSERT_TRUE(main.wait("hasControl", "What will you investigate next?"));
    }
};

TEST_F(Continuity, ALinkInACrewReplyReachesTheSystemBrowserAndTheWindowStays) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    // Quill is in the saved crew, so the Private Room opens Quill's room by itself.
    const auto mark = service.stream_mark();
    ASSERT_TRUE(main.check("click", "#private-room"));
    ASSERT_TRUE(main.wait_for(4, "count", "#crew-rooms .crew-grid button"));
    ASSERT_TRUE(main.wait("textIncludes", "#crew-rooms .room-history", "The supplier brief draft is ready"));
    ASSERT_TRUE(main.wait_for("Quill · writer", "text", "#crew-rooms .crew-grid [aria-pressed=true]"));
    ASSERT_TRUE(service.wait_for_streams(crew_path, 1, mark));

    // Quill answers with a link: the room's next history read carries it, announced on the room's stream.
    const std::string address = "https://example.com/briefs/reefer-probes?rev=3#scope";
    const Json history = {
        {"schema", "crew.chat-history/1"},
        {"binding", {{"agentId", "delta"}, {"nativeSessionId", quill_session}}},
        {"items", Json::array({{{"role", "assistant"},
                                {"text", "The supplier brief draft is ready for your comments whenever you are."},
                                {"created_at", 1},
                                {"id", "intro-delta"}},
                               {{"role", "assistant"},
                                {"text", "The brief is on [the supplier page](" + address + ")."},
                                {"created_at", 2},
                                {"id", "reply-link"}}})}};
    // Every later history read answers with it: the room may read its history more than once.
    service.fault({{"path", crew_path},
                   {"method", "POST"},
                   {"headers", {{"Content-Type", "application/json"}}},
                   {"body", to_text(history)}});
    const Json changed = {
        {"schema", "lumetra.crew-room-changed/1"}, {"agentId", "delta"}, {"nativeSessionId", quill_session}, {"at", 2}};
    ASSERT_EQ(service.events({{"path", crew_path}, {"lines", {"data: " + to_text(changed), ""}}, {"after", mark}}), 1);
    ASSERT_TRUE(main.wait("exists", "#crew-rooms .shared-chat-words a")) << main.text("#crew-rooms .room");

    const Json before = app.window("main");
    ASSERT_TRUE(main.check("click", "#crew-rooms .shared-chat-words a"));
    ASSERT_TRUE(DesktopApp::wait_for_file(app.home() / "test-browser-links"));
    ASSERT_TRUE(app.wait_for_calls_settled("main", {"crew_events", "updates"}));
    EXPECT_EQ(lines_of(app.home() / "test-browser-links"), std::vector<std::string>{address});
    EXPECT_EQ(lines_of(app.home() / "test-browser-launches"), std::vector<std::string>{"launched with 1 argument(s)"});
    // Nothing was loaded or asked for in our windows.
    const Json window = app.window("main");
    EXPECT_EQ(window.value("url", ""), before.value("url", ""));
    EXPECT_EQ(window.value("refusedNavigations", std::size_t{0}), before.value("refusedNavigations", std::size_t{0}));
    EXPECT_EQ(main.text("#crew-rooms .room-status"), "");
}

TEST_F(Continuity, DownloadPngSavesANewFileAndNeverOverwrites) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    ASSERT_NO_FATAL_FAILURE(test::review_image_commission(main));
    ASSERT_TRUE(main.check("press", "Send image commission"));
    ASSERT_TRUE(main.wait("exists", ".image-run-identity")) << main.text("#matrix");
    const std::string identity = main.call("attribute", ".image-run-identity", "data-request-id").get<std::string>();
    // A running run is checked again by the page itself until its images are ready.
    ASSERT_TRUE(main.within(std::chrono::seconds(60)).wait("hasButton", "Open Image 1")) << main.text("#matrix");
    ASSERT_TRUE(main.check("press", "Open Image 1"));
    ASSERT_TRUE(main.wait("exists", ".image-result a"));

    const std::string name = identity + "-1.png";
    const std::size_t refused = app.window("main").value("refusedNavigations", std::size_t{0});
    const auto saved = app.home() / "Downloads" / name;
    ASSERT_TRUE(main.check("click", ".image-result a"));
    ASSERT_TRUE(main.wait("textStartsWith", "#matrix .image-result .action-result", "Saved ")) << main.text("#matrix");
    EXPECT_EQ(main.text("#matrix .image-result .action-result"), "Saved " + name + " in Downloads.");
    ASSERT_TRUE(std::filesystem::is_regular_file(saved));
    // The very bytes the page shows.
    const Json shown = main.call("image", ".image-result img");
    const std::string bytes = read_file(saved);
    EXPECT_TRUE(shown.value("source", "").starts_with("data:image/png;base64,"));
    EXPECT_EQ(Json(bytes.size()), shown["size"]);
    EXPECT_TRUE(bytes.starts_with("\x89PNG\r\n\x1a\n"));

    // A second save finds the name taken (here by the user's own edit) and leaves it alone.
    std::ofstream(saved, std::ios::binary | std::ios::trunc) << "the user's edit";
    ASSERT_TRUE(main.check("click", ".image-result a"));
    ASSERT_TRUE(main.wait("textStartsWith", "#matrix .image-result .action-result", "Could not"))
        << main.text("#matrix");
    EXPECT_EQ(main.text("#matrix .image-result .action-result"),
              "Could not save a new PNG in Downloads. Check for an existing file.");
    EXPECT_EQ(read_file(saved), "the user's edit");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(app.home() / "Downloads")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{name});
    EXPECT_EQ(app.window("main").value("refusedNavigations", std::size_t{0}), refused);
}

TEST_F(Continuity, ASignOutOnTheHostedPagesLocksTheLocalWindowAtOnce) {
    // The live feed says nothing after its first line, not even a keep-alive: only the application's own look at
    // the session can end it.
    service.fault({{"path", feed_path}, {"lines", Json::array({": quiet"})}, {"keepOpen", true}});
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    test::Page workspace = app.page("workspace");
    ASSERT_TRUE(main.wait("signedIn"));
    ASSERT_NO_FATAL_FAILURE(test::open_execution(main, drift_title));
    ASSERT_TRUE(main.wait_for(drift_title, "text", "#detail h1"));

    // Signed out on the hosted pages; the application follows at the hosted page's next load.
    ASSERT_TRUE(workspace.wait("loadedAt", "/lumetras"));
    ASSERT_TRUE(workspace.check("go", "/logout"));
    ASSERT_TRUE(workspace.wait("loadedAt", "/login"));
    ASSERT_TRUE(main.wait_for("false", "invoke", "workspace_session_ready"));

    // With nothing done by the user: the live feed hears the session is gone, the page locks and the old data
    // leaves the screen.
    ASSERT_TRUE(main.wait_for(true, "hidden", "#disconnect"));
    ASSERT_TRUE(app.wait_for_calls_settled("main"));  // no live feed left open either
    EXPECT_EQ(main.text("#status"), "Sign in in the Lumetras window, then reconnect here.");
    EXPECT_EQ(main.text("#detail"), "");
    EXPECT_EQ(main.text("#collection"), "");
    EXPECT_EQ(main.call("bodyIncludes", drift_title), false);
}

TEST_F(Continuity, ALiveUpdateKeepsTheTextTypedInTheExploreComposer) {
    const auto mark = service.stream_mark();
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    ASSERT_TRUE(main.check("click", "#research"));
    ASSERT_TRUE(main.wait("hasButton", drift_title));
    ASSERT_TRUE(service.wait_for_streams(feed_path, 1, mark));
    ASSERT_TRUE(app.wait_for_calls_settled("main", {"updates"}));

    // The next snapshot renames one execution and is held back until the user is typing in Explore.
    net::Request request;
    request.url = service.origin() + std::string(view_path);
    request.header("Cookie", "lumetra_session=" + std::string(test::dev_token), net::Sensitivity::sensitive);
    std::string document;
    net::Handlers handlers;
    handlers.on_chunk = [&](std::string_view chunk) {
        document.append(chunk);
        return net::Flow::proceed;
    };
    ASSERT_EQ(service.client().send(request, handlers), net::Outcome::complete);
    const std::string old_title = "Draft the supplier brief for sealed probes";
    const std::string new_title = "Draft the supplier brief for sealed loggers";
    ASSERT_NE(document.find(old_title), std::string::npos);
    document.replace(document.find(old_title), old_title.size(), new_title);
    service.clear_requests();
    // Every snapshot read is held (the hosted page reads the same one), and all go on when the gate opens.
    service.fault({{"path", view_path},
                   {"headers", {{"Content-Type", "application/json"}}},
                   {"body", document},
                   {"holdHead", "snapshot"}});
    // The line reaches the local window's feed and the hosted page's.
    ASSERT_GE(service.events({{"lines", {"data: {\"kind\":\"execution\"}", ""}}, {"after", mark}}), 1);
    ASSERT_TRUE(wait_for_native_read(view_path));

    open_composer(main);
    const std::string typed = "Does a 48-hour dry-out restore drifted loggers for good?";
    const std::string field = "What will you investigate next?";
    ASSERT_TRUE(main.check("typeAndSelect", field, typed, 4, 10));
    ASSERT_TRUE(main.check("markControl", field));
    ASSERT_TRUE(main.check("scrollToTop", "#matrix"));

    service.open_gate("snapshot");
    ASSERT_TRUE(app.wait_for_calls_settled("main", {"updates"}));
    EXPECT_EQ(main.call("controlState", field),
              Json({{"value", typed}, {"marked", true}, {"focused", true}, {"selection", {4, 10}}}));

    // The update did reach the page's data: the renamed execution is in its space once the user goes back.
    ASSERT_NO_FATAL_FAILURE(test::open_execution(main, drift_title));
    ASSERT_TRUE(main.wait("hasControl", "Execution "));
    ASSERT_TRUE(main.check("fill", "Execution ", "b7e2f9043a6c1d88"));
    EXPECT_TRUE(main.wait_for(new_title, "text", "#detail h1")) << main.text("#detail");
}

}  // namespace
}  // namespace lumetra
