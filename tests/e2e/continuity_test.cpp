// The local window without dead ends: a crew reply's link reaches the system browser, "Download PNG" saves
// through the application, a sign-out seen by a command locks the page, and a live update keeps typed text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/local_page.h"

namespace lumetra {
namespace {

using test::connected;
using test::DesktopApp;

constexpr std::string_view drift_title = "Why reefer loggers drift after nine months";
constexpr std::string_view crew_path = "/native/api/owner-chat";
constexpr std::string_view feed_path = "/native/api/app-events";
constexpr std::string_view view_path = "/native/api/view/lumetras";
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
    static void open_composer(DesktopApp& app) {
        page(app, "document.getElementById('research').click(); return true;");
        ASSERT_TRUE(wait(app, "button(" + Json(drift_title).dump() + ") !== undefined"));
        press(app, drift_title);
        ASSERT_TRUE(wait(app, "button('Explore the next move')?.disabled === false"));
        press(app, "Explore the next move");
        ASSERT_TRUE(wait(app, "button('Design the next commission') !== undefined"));
        press(app, "Design the next commission");
        ASSERT_TRUE(wait(app, "control('What will you investigate next?') != null"));
    }
};

TEST_F(Continuity, ALinkInACrewReplyReachesTheSystemBrowserAndTheWindowStays) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", connected));
    // Quill is in the saved crew, so the Private Room opens Quill's room by itself.
    const auto mark = service.stream_mark();
    page(app, "document.getElementById('private-room').click(); return true;");
    ASSERT_TRUE(wait(app, "document.querySelectorAll('#crew-rooms .crew-grid button').length === 4"));
    ASSERT_TRUE(wait(app,
                     "document.querySelector('#crew-rooms .room-history')?.textContent"
                     ".includes('The supplier brief draft is ready')"));
    ASSERT_TRUE(wait(app, "button('Quill · writer')?.getAttribute('aria-pressed') === 'true'"));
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
    ASSERT_TRUE(wait(app, "document.querySelector('#crew-rooms .shared-chat-words a') !== null"))
        << text_of(app, "#crew-rooms .room");

    const Json before = app.window("main");
    page(app, "document.querySelector('#crew-rooms .shared-chat-words a').click(); return true;");
    ASSERT_TRUE(DesktopApp::wait_for_file(app.home() / "test-browser-links"));
    ASSERT_TRUE(app.wait_for_calls_settled("main", {"crew_events", "updates"}));
    EXPECT_EQ(lines_of(app.home() / "test-browser-links"), std::vector<std::string>{address});
    EXPECT_EQ(lines_of(app.home() / "test-browser-launches"), std::vector<std::string>{"launched with 1 argument(s)"});
    // Nothing was loaded or asked for in our windows.
    const Json window = app.window("main");
    EXPECT_EQ(window.value("url", ""), before.value("url", ""));
    EXPECT_EQ(window.value("refusedNavigations", std::size_t{0}), before.value("refusedNavigations", std::size_t{0}));
    EXPECT_EQ(text_of(app, "#crew-rooms .room-status"), "");
}

TEST_F(Continuity, DownloadPngSavesANewFileAndNeverOverwrites) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", connected));
    ASSERT_TRUE(wait(app, "button('Image Commission') !== undefined"));
    press(app, "Image Commission");
    ASSERT_TRUE(wait(app, "control('Describe the image') != null"));
    page(app, R"(
        const field = control('Describe the image');
        field.value = 'A reefer trailer at dawn';
        field.dispatchEvent(new Event('input', { bubbles: true }));
        return true;)");
    press(app, "Review image commission");
    ASSERT_TRUE(wait(app, "button('Send image commission') !== undefined")) << text_of(app, "#matrix");
    press(app, "Send image commission");
    ASSERT_TRUE(wait(app, "document.querySelector('.image-run-identity') !== null")) << text_of(app, "#matrix");
    const std::string identity = text_of(app, ".image-run-identity");
    // A running run is checked again by the page itself until its images are ready.
    ASSERT_TRUE(wait(app, "button('Open Image 1') !== undefined", std::chrono::seconds(60))) << text_of(app, "#matrix");
    press(app, "Open Image 1");
    ASSERT_TRUE(wait(app, "document.querySelector('.image-result a') !== null"));

    const std::string name = identity + "-1.png";
    const std::size_t refused = app.window("main").value("refusedNavigations", std::size_t{0});
    const auto saved = app.home() / "Downloads" / name;
    page(app, "document.querySelector('.image-result a').click(); return true;");
    ASSERT_TRUE(wait(app, "document.querySelector('#matrix [role=status]')?.textContent.startsWith('Saved ')"))
        << text_of(app, "#matrix");
    EXPECT_EQ(text_of(app, "#matrix [role=status]"), "Saved " + name + " in Downloads.");
    ASSERT_TRUE(std::filesystem::is_regular_file(saved));
    // The very bytes the page shows.
    const Json shown = page(app, R"(
        const source = document.querySelector('.image-result img').src;
        return atob(source.slice('data:image/png;base64,'.length)).length;)");
    const std::string bytes = read_file(saved);
    EXPECT_EQ(Json(bytes.size()), shown);
    EXPECT_TRUE(bytes.starts_with("\x89PNG\r\n\x1a\n"));

    // A second save finds the name taken (here by the user's own edit) and leaves it alone.
    std::ofstream(saved, std::ios::binary | std::ios::trunc) << "the user's edit";
    page(app, "document.querySelector('.image-result a').click(); return true;");
    ASSERT_TRUE(wait(app, "document.querySelector('#matrix [role=status]')?.textContent.startsWith('Could not')"))
        << text_of(app, "#matrix");
    EXPECT_EQ(text_of(app, "#matrix [role=status]"),
              "Could not save a new PNG in Downloads. Check for an existing file.");
    EXPECT_EQ(read_file(saved), "the user's edit");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(app.home() / "Downloads")) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{name});
    EXPECT_EQ(app.window("main").value("refusedNavigations", std::size_t{0}), refused);
}

TEST_F(Continuity, ASignOutOnTheHostedPagesLocksTheLocalWindowAtItsNextCommand) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", connected));
    page(app, "document.getElementById('research').click(); return true;");
    ASSERT_TRUE(wait(app, "button(" + Json(drift_title).dump() + ") !== undefined"));
    press(app, drift_title);
    ASSERT_TRUE(wait(app, "document.querySelector('#detail h1')?.textContent === " + Json(drift_title).dump()));

    // Signed out on the hosted pages; the application follows at the hosted page's next load.
    ASSERT_TRUE(app.wait_until("workspace", "location.pathname === '/lumetras' && document.readyState === 'complete'"));
    ASSERT_TRUE(app.run("workspace", "window.location.href = '/logout'; return true;"));
    ASSERT_TRUE(app.wait_until("workspace", "location.pathname === '/login' && document.readyState === 'complete'"));
    ASSERT_TRUE(app.wait_until("main",
                               "(async () => JSON.stringify(await window.lumetraBridge.invoke("
                               "'workspace_session_ready', {})) === 'false')()"));

    // The next thing the user does asks the session: the answer locks the page, the old data leaves the screen.
    page(app, "document.getElementById('refresh')?.click(); return true;");
    ASSERT_TRUE(wait(app, "document.getElementById('disconnect').hidden"));
    ASSERT_TRUE(app.wait_for_calls_settled("main"));  // no live feed left open either
    EXPECT_EQ(text_of(app, "#status"), "Sign in in the Lumetras window, then reconnect here.");
    EXPECT_EQ(text_of(app, "#detail"), "");
    EXPECT_EQ(text_of(app, "#collection"), "");
    EXPECT_EQ(page(app, "return document.body.textContent.includes(" + Json(drift_title).dump() + ");"), false);
}

TEST_F(Continuity, ALiveUpdateKeepsTheTextTypedInTheExploreComposer) {
    const auto mark = service.stream_mark();
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", connected));
    page(app, "document.getElementById('research').click(); return true;");
    ASSERT_TRUE(wait(app, "button(" + Json(drift_title).dump() + ") !== undefined"));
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

    open_composer(app);
    const std::string typed = "Does a 48-hour dry-out restore drifted loggers for good?";
    page(app, "const field = control('What will you investigate next?'); field.value = " + Json(typed).dump() + R"(;
        field.dispatchEvent(new Event('input', { bubbles: true }));
        field.focus();
        field.setSelectionRange(4, 10);
        field.__typedHere = true;
        document.getElementById('matrix').scrollTop = 0;
        return true;)");

    service.open_gate("snapshot");
    ASSERT_TRUE(app.wait_for_calls_settled("main", {"updates"}));
    EXPECT_EQ(page(app, R"(const field = control('What will you investigate next?');
        return [field.value, field.__typedHere === true, document.activeElement === field,
                field.selectionStart, field.selectionEnd];)"),
              Json::array({typed, true, true, 4, 10}));

    // The update did reach the page's data: the renamed execution is in the records list once the user goes back.
    page(app, "document.getElementById('research').click(); return true;");
    ASSERT_TRUE(wait(app, "button(" + Json(drift_title).dump() + ") !== undefined"));
    press(app, drift_title);
    EXPECT_TRUE(wait(app, "document.getElementById('records').textContent.includes(" + Json(new_title).dump() + ")"))
        << text_of(app, "#records");
}

}  // namespace
}  // namespace lumetra
