// The windows as a hardened shell: no page writes a file on its own, the packaged pages neither frame
// anything nor can be framed, and a remote page gets none of their files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/local_page.h"

namespace lumetra {
namespace {

using test::DesktopApp;

constexpr std::string_view attachment_path = "/files/supplier-brief.pdf";
constexpr std::string_view framing_path = "/framing";

std::size_t refused(DesktopApp& app, std::string_view label) {
    return app.window(label).value("refusedNavigations", std::size_t{0});
}

bool downloads_empty(DesktopApp& app) {
    return std::filesystem::is_empty(app.home() / "Downloads");
}

class HardenedWindow : public test::ServiceTest {
protected:
    HardenedWindow() : ServiceTest(true) {}
};

TEST_F(HardenedWindow, HostedPagesWriteNoFiles) {
    service.fault({{"path", attachment_path},
                   {"method", "GET"},
                   {"headers",
                    {{"Content-Type", "application/pdf"},
                     {"Content-Disposition", "attachment; filename=\"supplier-brief.pdf\""}}},
                   {"body", "%PDF-1.4 a brief"}});
    DesktopApp app;
    ASSERT_TRUE(app.page("workspace").wait("catalogueShown")) << app.window("workspace");

    // An attachment the page navigates to.
    const std::size_t before = refused(app, "workspace");
    ASSERT_TRUE(app.page("workspace").check("go", attachment_path));
    ASSERT_TRUE(app.wait_for_window("workspace", "the attachment refused",
                                    [&](const Json& w) { return w.value("refusedNavigations", 0U) == before + 1; }));

    // A link that asks for a download of its own.
    ASSERT_TRUE(app.run("workspace", R"(
        const link = document.createElement('a');
        link.href = 'data:text/plain,written by the page';
        link.download = 'page-note.txt';
        document.body.append(link);
        link.click();
        return true;)"));
    ASSERT_TRUE(app.wait_for_window("workspace", "the page's download refused",
                                    [&](const Json& w) { return w.value("refusedNavigations", 0U) == before + 2; }));

    EXPECT_TRUE(downloads_empty(app));
    EXPECT_TRUE(app.page("workspace").wait_for("/lumetras", "location", "pathname"));  // the page stayed
}

TEST_F(HardenedWindow, PackagedPagesFrameNothing) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.page("main").wait("packagedPageLoaded"));
    // Even a frame of the packaged interface itself is refused, so no subframe can reach the bridge.
    ASSERT_TRUE(app.run("main", R"(
        window.__refusedFrames = [];
        document.addEventListener('securitypolicyviolation', (event) => {
            window.__refusedFrames.push(event.effectiveDirective);
        });
        const frame = document.createElement('iframe');
        frame.src = 'lumetra://localhost/docs.html';
        frame.id = 'probe';
        document.body.append(frame);
        return true;)"));
    ASSERT_TRUE(app.wait_until("main", "window.__refusedFrames.includes('frame-src')"));
    EXPECT_EQ(*app.run("main", "return document.getElementById('probe').contentWindow?.lumetraBridge === undefined;"),
              Json(true));
}

// A page of the service's origin that sends no policy of its own still cannot frame or load a packaged file.
TEST_F(HardenedWindow, RemotePagesGetNoPackagedFile) {
    service.fault({{"path", framing_path},
                   {"method", "GET"},
                   {"headers", {{"Content-Type", "text/html; charset=utf-8"}}},
                   {"body", "<!doctype html><title>Framing</title><p>A page that frames.</p>"}});
    DesktopApp app;
    ASSERT_TRUE(app.page("workspace").wait("catalogueShown")) << app.window("workspace");
    ASSERT_TRUE(app.page("workspace").check("go", framing_path));
    ASSERT_TRUE(app.page("workspace").wait("loadedAt", framing_path));
    const std::size_t before = refused(app, "workspace");

    ASSERT_TRUE(app.run("workspace", R"(
        window.__script = 'pending';
        const script = document.createElement('script');
        script.addEventListener('load', () => { window.__script = 'loaded'; });
        script.addEventListener('error', () => { window.__script = 'refused'; });
        script.src = 'lumetra://localhost/docs-library.js';
        document.head.append(script);
        const frame = document.createElement('iframe');
        frame.id = 'packaged';
        frame.src = 'lumetra://localhost/index.html';
        document.body.append(frame);
        return true;)"));
    ASSERT_TRUE(app.wait_until("workspace", "window.__script !== 'pending'"));
    EXPECT_EQ(*app.run("workspace", "return window.__script;"), Json("refused"));
    // The frame by the window's navigation rules, the script by the packaged files' own server.
    ASSERT_TRUE(app.wait_for_window("workspace", "the frame and the script refused",
                                    [&](const Json& w) { return w.value("refusedNavigations", 0U) == before + 2; }));
    EXPECT_EQ(*app.run("workspace", "return document.getElementById('packaged').contentWindow.location.href;"),
              Json("about:blank"));
}

}  // namespace
}  // namespace lumetra
