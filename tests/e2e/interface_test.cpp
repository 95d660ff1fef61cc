// The packaged interface in the real local window, signed in against the development service.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "e2e/local_page.h"

namespace lumetra {
namespace {

using test::DesktopApp;
using test::drift_report_path;
using test::drift_title;

class Interface : public test::ServiceTest {
protected:
    Interface() : ServiceTest(true) {}
};

TEST_F(Interface, ConnectsAtLoadAndShowsTheCapturedReplyOfASpace) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn")) << main.text("#status");
    EXPECT_EQ(main.call("attribute", "#explore", "aria-pressed"), "true");

    ASSERT_TRUE(main.check("click", "#research"));
    ASSERT_TRUE(main.wait("exists", "#collection .research-card"));
    EXPECT_TRUE(main.text(".collection-summary").ends_with(" executions"));
    EXPECT_NE(main.text(".collection-featured .featured-card").find(drift_title), std::string::npos);
    ASSERT_TRUE(main.check("openCard", drift_title));
    ASSERT_TRUE(main.wait_for(false, "hidden", "#workspace"));
    ASSERT_TRUE(main.wait("hasText", "#detail h2", "Captured reply")) << main.text("#detail");
    EXPECT_EQ(main.text("#detail h1"), drift_title);
    const std::string reply = main.text("#detail");
    EXPECT_NE(reply.find("The drift is most likely moisture uptake"), std::string::npos);
    EXPECT_EQ(reply.find("lumetra-next-actions"), std::string::npos);  // the block is taken apart, not shown
    EXPECT_EQ(main.call("buttonEnabled", "Explore the next move"), true);
}

TEST_F(Interface, SaveReportPdfWritesTheFileAndDisconnectDropsALateAnswer) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    ASSERT_NO_FATAL_FAILURE(test::save_report(main, drift_title));
    // Said under the button, not on the window's status line.
    ASSERT_TRUE(main.wait("textStartsWith", "#detail .action-result", "Saved "));
    EXPECT_EQ(main.text("#status"), "");
    const std::string status = main.text("#detail .action-result");
    const std::string saved = status.substr(6, status.size() - 6 - std::string_view(" in Downloads.").size());
    EXPECT_EQ(status, "Saved " + saved + " in Downloads.");
    EXPECT_TRUE(std::filesystem::is_regular_file(app.home() / "Downloads" / saved)) << saved;

    // A download still running when the user disconnects ends without a message.
    service.clear_requests();
    service.fault({{"path", drift_report_path}, {"holdHead", "report"}});
    std::filesystem::remove(app.home() / "Downloads" / saved);
    ASSERT_TRUE(main.check("setText", "#detail .action-result", ""));
    ASSERT_TRUE(main.wait("buttonEnabled", "Save report PDF"));
    ASSERT_TRUE(main.check("press", "Save report PDF"));
    ASSERT_TRUE(service.wait_for_requests(drift_report_path));
    ASSERT_TRUE(main.check("click", "#disconnect"));
    ASSERT_TRUE(main.check("click", "#confirm-disconnect"));
    ASSERT_TRUE(main.wait_for(true, "hidden", "#disconnect"));
    service.open_gate("report");
    ASSERT_TRUE(app.wait_for_calls_settled("main"));
    EXPECT_EQ(main.text("#status").find("Saved"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(app.home() / "Downloads" / saved));  // the sign-out cancelled it
}

TEST_F(Interface, BusinessViewShowsTheReferenceAndTasks) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    ASSERT_TRUE(main.check("click", "#business"));
    ASSERT_TRUE(main.wait("exists", "#detail .business-tasks p")) << main.text("#detail");
    EXPECT_EQ(main.text("#list-heading"), "Business reference");
    EXPECT_EQ(main.text("#detail h1"), "Operating model");
    const std::string tasks = main.text("#detail .business-tasks");
    EXPECT_NE(tasks.find("KRV-904 · Renew the Klaipėda grid connection application · blocked"), std::string::npos)
        << tasks;
}

// WebKit cannot be made to lose a reply on purpose, so the page's handler is made to refuse every call with text of
// its own: the page says the application's sentence instead.
TEST_F(Interface, ALostCallIsSaidInTheApplicationsWords) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    ASSERT_TRUE(app.run("main", R"(
        window.webkit.messageHandlers.lumetra.postMessage = () => Promise.reject(new Error('WebKit lost the reply'));
        return true;)"));
    ASSERT_TRUE(main.check("click", "#business"));
    EXPECT_TRUE(main.wait_for("Lumetra Desktop could not complete the request.", "text", "#status"));
}

TEST_F(Interface, MethodsListsTheCatalogue) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("packagedPageLoaded"));
    ASSERT_TRUE(main.wait("exists", "#research"));
    ASSERT_TRUE(main.check("click", "#methods"));
    ASSERT_TRUE(main.wait("exists", "#method-catalogue .method-menu button")) << main.text("#method-catalogue");
    EXPECT_NE(main.text("#method-catalogue").find("64 methods in the Lumetra catalogue"), std::string::npos);
    ASSERT_TRUE(main.check("fill", "Search methods", "reserved"));
    EXPECT_EQ(main.call("count", "#method-catalogue .method-menu button"), 0);
    EXPECT_NE(main.text("#method-catalogue").find("No matching methods."), std::string::npos);
}

TEST_F(Interface, GovernorWindowOnlyAsksWhetherASessionIsReady) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    // The opening view's own reads are answered (and logged) before the log is cleared.
    ASSERT_TRUE(app.wait_for_calls_settled("main", {"updates"}));
    service.clear_requests();
    ASSERT_TRUE(main.check("go", "lumetra://localhost/index.html?view=governor"));
    ASSERT_TRUE(main.wait_for("?view=governor", "location", "search"));
    ASSERT_TRUE(main.wait("packagedPageLoaded"));
    ASSERT_TRUE(main.wait("signedIn"));
    EXPECT_EQ(main.call("attribute", "#governor", "aria-pressed"), "true");
    // Once the page's own calls have settled (its live feed aside), anything it read has been asked for.
    ASSERT_TRUE(app.wait_for_calls_settled("main", {"updates"}));
    // No snapshot was read by the application (the hidden workspace window's hosted page reads the view itself,
    // with its browser's user agent).
    std::size_t native_reads = 0;
    for (const Json& entry : service.requests()) {
        native_reads +=
            entry.value("path", "").starts_with(test::view_path) && !entry["headers"].contains("user-agent");
    }
    EXPECT_EQ(native_reads, 0U);
}

TEST_F(Interface, LibraryLinkOpensTheDocumentsAndTaskAddressesLand) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("packagedPageLoaded"));
    ASSERT_TRUE(main.wait("exists", "#research"));
    EXPECT_EQ(main.call("linkTarget", "Library"), "docs.html?doc=synthesis");
    ASSERT_TRUE(main.check("go", "lumetra://localhost/docs.html?doc=concepts#launch-task-07"));
    ASSERT_TRUE(main.wait_for("/docs.html", "location", "pathname"));
    ASSERT_TRUE(main.wait("exists", "#launch-task-07")) << main.text("#doc-status");
    EXPECT_EQ(main.call("location", "search"), "?doc=tasks");
    EXPECT_EQ(main.call("location", "hash"), "#launch-task-07");
}

}  // namespace
}  // namespace lumetra
