// The packaged interface in the real local window, signed in against the development service.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "e2e/local_page.h"

namespace lumetra {
namespace {

using test::connected;
using test::DesktopApp;

// A lighter wait than `connected`: it needs the packaged document and its #research button but no
// finished sign-in, so it suits tests that begin with navigation or the methods list. The protocol
// check keeps a page from another origin from passing.
constexpr std::string_view packaged_page_ready =
    "location.protocol === 'lumetra:' && document.readyState === 'complete' && document.getElementById('research')";

// The first completed execution of the sample: its reply ends with two next choices and it has a report.
constexpr std::string_view drift_title = "Why reefer loggers drift after nine months";

// The helpers act on the "main" window and take CSS selectors. The saved session is in place
// before a test body runs, so a DesktopApp constructed there finds it at start.
class Interface : public test::ServiceTest {
protected:
    Interface() : ServiceTest(true) {}

    // Clicks the first match at once, without waiting, so the caller must first wait for the
    // element to exist. A missing element gives false instead of a script error, and the failure
    // then names the selector. The assertion ends this helper, not the calling test, which carries
    // on. A disabled button still counts as pressed, because click() on it does nothing and the
    // script returns true.
    static void press(DesktopApp& app, std::string_view selector) {
        auto pressed = app.run("main", "const b = document.querySelector(" + Json(selector).dump() +
                                           "); if (!b) return false; b.click(); return true;");
        ASSERT_TRUE(pressed && *pressed == true) << selector;
    }
    // Gives "" for a missing element as well as for a failed script, so it can be used inside
    // failure messages. A check that some text is absent therefore also passes when the element is
    // not there; wait for the element first where that matters.
    static std::string text_of(DesktopApp& app, std::string_view selector) {
        auto text = app.run("main", "const e = document.querySelector(" + Json(selector).dump() +
                                        "); return e ? e.textContent : null;");
        return text && text->is_string() ? text->get<std::string>() : std::string();
    }
    // Presses the overview card whose title is `title`.
    static void open_space(DesktopApp& app, std::string_view title) {
        // The title must equal the card's <strong> text exactly, and dump() quotes it as a
        // JavaScript string literal. Only buttons inside #collection are searched.
        auto pressed = app.run("main",
                               "const card = [...document.querySelectorAll('#collection button')]"
                               ".find((b) => b.querySelector('strong')?.textContent === " +
                                   Json(title).dump() + "); if (!card) return false; card.click(); return true;");
        ASSERT_TRUE(pressed && *pressed == true) << title;
    }
};

TEST_F(Interface, ConnectsAtLoadAndShowsTheCapturedReplyOfASpace) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", connected)) << text_of(app, "#status");
    EXPECT_EQ(app.run("main", "return document.getElementById('explore').getAttribute('aria-pressed');").value(),
              "true");

    press(app, "#research");
    ASSERT_TRUE(app.wait_until("main", "document.querySelectorAll('#collection .research-card').length > 0"));
    EXPECT_TRUE(text_of(app, ".collection-summary").ends_with(" executions"));
    EXPECT_NE(text_of(app, ".collection-featured .featured-card").find(drift_title), std::string::npos);
    open_space(app, drift_title);
    // The click returns before the space is drawn, so both the visible workspace and the reply's
    // heading are awaited before #detail is read.
    ASSERT_TRUE(
        app.wait_until("main",
                       "!document.getElementById('workspace').hidden && "
                       "[...document.querySelectorAll('#detail h2')].some((h) => h.textContent === 'Captured reply')"))
        << text_of(app, "#detail");
    EXPECT_EQ(text_of(app, "#detail h1"), drift_title);
    const std::string reply = text_of(app, "#detail");
    EXPECT_NE(reply.find("The drift is most likely moisture uptake"), std::string::npos);
    EXPECT_EQ(reply.find("lumetra-next-actions"), std::string::npos);  // the block is taken apart, not shown
    // With the button missing, `?.disabled` is undefined, which is not false, so this shows that
    // the button exists and is enabled.
    auto explore = app.run("main",
                           "return [...document.querySelectorAll('#detail button')]"
                           ".find((b) => b.textContent === 'Explore the next move')?.disabled;");
    ASSERT_TRUE(explore);
    EXPECT_EQ(*explore, false);
}

TEST_F(Interface, SaveReportPdfWritesTheFileAndDisconnectDropsALateAnswer) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", connected));
    press(app, "#research");
    // Either kind of card will do here, since the title may sit on the featured one.
    ASSERT_TRUE(app.wait_until("main",
                               "document.querySelectorAll('#collection .research-card, "
                               "#collection .featured-card').length > 0"));
    open_space(app, drift_title);
    // This is an expression, not a stored element: each script it is spliced into looks the button
    // up again, so a redrawn #detail does no harm.
    const std::string save_button =
        "[...document.querySelectorAll('#detail button')].find((b) => b.textContent === 'Save report PDF')";
    ASSERT_TRUE(app.wait_until("main", save_button + " !== undefined"));
    ASSERT_TRUE(app.run("main", save_button + ".click(); return true;"));
    ASSERT_TRUE(app.wait_until("main", "document.getElementById('status').textContent.startsWith('Saved ')"));
    const std::string status = text_of(app, "#status");
    // Cuts the file name out from between "Saved " (6 characters) and " in Downloads." (14). For
    // "Saved a.pdf in Downloads.", 25 characters long, that is 5 characters from position 6:
    // "a.pdf". The cut does not look at the ending, so the next line rebuilds the whole message to
    // prove it.
    const std::string saved = status.substr(6, status.size() - 6 - std::string_view(" in Downloads.").size());
    EXPECT_EQ(status, "Saved " + saved + " in Downloads.");
    EXPECT_TRUE(std::filesystem::is_regular_file(app.home() / "Downloads" / saved)) << saved;

    // A download still running when the user disconnects ends without a message.
    service.clear_requests();
    // Holds the answer at the gate named "report" until open_gate is called with the same name.
    // The log was cleared first so that the first download's request cannot satisfy the wait
    // below.
    service.fault({{"path", "/native/files/3f9a1c7e5b2d4a60/reefer-logger-drift.pdf"}, {"holdHead", "report"}});
    // Without this the first download's file would still be there, and the final check could not
    // tell whether the second one wrote anything.
    std::filesystem::remove(app.home() / "Downloads" / saved);
    // Emptying the status line removes the first download's "Saved" message, so one found at the
    // end could only come from the second.
    ASSERT_TRUE(app.run(
        "main", "document.getElementById('status').textContent = ''; " + save_button + ".click(); return true;"));
    // The request has to reach the service before Disconnect is pressed; otherwise the sign-out
    // might come before the download had begun.
    ASSERT_TRUE(service.wait_for_requests("/native/files/3f9a1c7e5b2d4a60/reefer-logger-drift.pdf"));
    press(app, "#disconnect");
    ASSERT_TRUE(app.wait_until("main", "document.getElementById('disconnect').hidden"));
    // Opened only once the page shows the sign-out as done, which makes the answer late. Waiting
    // for the calls to settle then matters: checked sooner, the missing message could merely mean
    // that the answer had not arrived.
    service.open_gate("report");
    ASSERT_TRUE(app.wait_for_calls_settled("main"));
    EXPECT_EQ(text_of(app, "#status").find("Saved"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(app.home() / "Downloads" / saved));  // the sign-out cancelled it
}

TEST_F(Interface, BusinessViewShowsTheReferenceAndTasks) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", connected));
    press(app, "#business");
    // The task paragraph is awaited because the view fills after the press; the headings are read
    // only then.
    ASSERT_TRUE(app.wait_until("main", "document.querySelector('#detail .business-tasks p') !== null"))
        << text_of(app, "#detail");
    EXPECT_EQ(text_of(app, "#list-heading"), "Business reference");
    EXPECT_EQ(text_of(app, "#detail h1"), "Operating model");
    const std::string tasks = text_of(app, "#detail .business-tasks");
    // Matches the whole row as one run of text, so the key, title, state and separators must all
    // appear in this order.
    EXPECT_NE(tasks.find("KRV-904 · Renew the Klaipėda grid connection application · blocked"), std::string::npos)
        << tasks;
}

TEST_F(Interface, MethodsListsTheCatalogue) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", packaged_page_ready));
    press(app, "#methods");
    ASSERT_TRUE(app.wait_until("main", "document.querySelectorAll('#method-catalogue .method-menu button').length > 0"))
        << text_of(app, "#method-catalogue");
    EXPECT_NE(text_of(app, "#method-catalogue").find("64 methods in the Lumetra catalogue"), std::string::npos);
    // Setting `value` from a script fires no event, so the input event is dispatched by hand to
    // make the list filter itself.
    ASSERT_TRUE(app.run("main", R"(
        const field = document.querySelector('#method-catalogue input[type=search]');
        field.value = 'reserved';
        field.dispatchEvent(new Event('input'));
        return true;)"));
    // Read without a wait, so the list must already be filtered when the previous script has
    // returned.
    EXPECT_EQ(
        app.run("main", "return document.querySelectorAll('#method-catalogue .method-menu button').length;").value(),
        0);
    EXPECT_NE(text_of(app, "#method-catalogue").find("No matching methods."), std::string::npos);
}

TEST_F(Interface, GovernorWindowOnlyAsksWhetherASessionIsReady) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", connected));
    // The opening view's own reads are answered (and logged) before the log is cleared.
    ASSERT_TRUE(app.wait_for_calls_settled("main", {"updates"}));
    service.clear_requests();
    ASSERT_TRUE(app.run("main", "location.href = 'lumetra://localhost/index.html?view=governor'; return true;"));
    // The page being left is already complete and connected, so without the address check this
    // could pass before the navigation had happened.
    ASSERT_TRUE(app.wait_until(
        "main",
        "location.search === '?view=governor' && document.readyState === 'complete' && " + std::string(connected)));
    EXPECT_EQ(app.run("main", "return document.getElementById('governor').getAttribute('aria-pressed');").value(),
              "true");
    // Once the page's own calls have settled (its live feed aside), anything it read has been asked for.
    ASSERT_TRUE(app.wait_for_calls_settled("main", {"updates"}));
    // No snapshot was read by the application (the hidden workspace window's hosted page reads the view itself,
    // with its browser's user agent).
    std::size_t native_reads = 0;
    for (const Json& entry : service.requests()) {
        // Adds 1 for an entry that meets both conditions and 0 otherwise. The prefix match also
        // counts addresses with a query or a longer path.
        native_reads += entry.value("path", "").starts_with("/native/api/view/lumetras") &&
                        !entry["headers"].contains("user-agent");
    }
    EXPECT_EQ(native_reads, 0U);
}

TEST_F(Interface, LibraryLinkOpensTheDocumentsAndTaskAddressesLand) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", packaged_page_ready));
    EXPECT_EQ(app.run("main",
                      "return [...document.querySelectorAll('nav a')].find((a) => a.textContent === "
                      "'Library')?.getAttribute('href');")
                  .value(),
              "docs.html?doc=synthesis");
    // Asks for the concepts document with a task's anchor. The page is expected to end on the
    // tasks document with the anchor kept, as the last check shows.
    ASSERT_TRUE(app.run("main",
                        "location.href = 'lumetra://localhost/docs.html?doc=concepts#launch-task-07'; "
                        "return true;"));
    // Waits for the anchor's element and not just the path, since the path matches before the
    // document's content is in place.
    ASSERT_TRUE(app.wait_until("main",
                               "location.pathname === '/docs.html' && "
                               "document.getElementById('launch-task-07') !== null"))
        << text_of(app, "#doc-status");
    EXPECT_EQ(app.run("main", "return location.search + location.hash;").value(), "?doc=tasks#launch-task-07");
}

}  // namespace
}  // namespace lumetra
