// The Explore, Private Room, Governor and image commission views in the real application, each walked along
// one user road against the development service.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "e2e/local_page.h"

namespace lumetra {
namespace {

using test::crew_path;
using test::DesktopApp;
using test::drift_title;
using test::research_profile;

// The Governor test types this name into the Account field and expects it back in the status text,
// so both places have to use the same constant.
constexpr std::string_view vellmar_account = "northwind-compute";
constexpr std::string_view vellmar_token = "vlm_dev_7c1f0e9a4b2d4c6e8a0b3d5f7e9c1a2b";

// Gives the file a snapshot is written to: screen("governor-picks") is
// /tmp/lumetra-screens/governor-picks.png. The folder is created on the way, which does no harm
// when it exists already; if it cannot be created, the call throws and the test fails there.
std::filesystem::path screen(std::string_view name) {
    const std::filesystem::path folder = "/tmp/lumetra-screens";
    std::filesystem::create_directories(folder);
    return folder / (std::string(name) + ".png");
}

class Views : public test::LocalPageTest {
protected:
    // The bodies of the logged requests of `path` (query left aside) that contain `part`.
    std::vector<std::string> bodies(std::string_view path, std::string_view part = "") {
        // Matches keep the order of the service's log. None gives an empty vector, so a caller
        // checks the size before it takes an element.
        std::vector<std::string> found;
        for (const Json& entry : service.requests()) {
            const std::string target = entry.value("path", "");
            const std::string body = entry.value("body", "");
            // The path has to match whole: "/native/api/draft?x=1" counts for "/native/api/draft",
            // while "/native/api/draft/2" does not. Without a '?' find gives npos and substr keeps
            // the full target. An empty `part` is found at position 0 of any body, so the default
            // filters nothing out.
            if (target.substr(0, target.find('?')) == path && body.find(part) != std::string::npos) {
                found.push_back(body);
            }
        }
        return found;
    }
};

TEST_F(Views, ExploreFromAResultToASavedCommissionDraftAndBack) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    // A fatal assertion inside a helper ends just the helper. This wrapper ends the test too, so
    // the steps below do not run on a page that never opened the execution.
    ASSERT_NO_FATAL_FAILURE(test::open_execution(main, drift_title));
    ASSERT_TRUE(main.wait("buttonEnabled", "Explore the next move"));
    ASSERT_TRUE(main.check("press", "Explore the next move"));

    // The result's home: the pinned actions, then the reply's own next choices.
    ASSERT_TRUE(main.wait_for(false, "hidden", "#matrix"));
    // The heading is waited for because the `call` reads below look at the page once and do not
    // retry; they need the result's view to be drawn already.
    ASSERT_TRUE(main.wait_for(drift_title, "text", "#matrix h1"));
    EXPECT_EQ(main.call("texts", "#matrix .matrix-grid strong"),
              Json::array({"Extract the findings", "Record a finding", "Design the next commission",
                           "Confirm with a teardown", "Cost a six-month calibration"}));
    // The child selector takes paragraphs directly under #matrix and leaves out those nested
    // deeper, such as the ones inside the grid.
    EXPECT_EQ(main.call("texts", "#matrix > p"), Json::array({"Turn 1"}));

    // A follow-up commission from this result, saved as a draft of the result's own research profile.
    ASSERT_TRUE(main.check("press", "Design the next commission"));
    ASSERT_TRUE(main.wait_for(research_profile, "value", "Research profile")) << main.text("#matrix .matrix-status");
    // The profile comes from the result and the user cannot change it, so the draft stays with the
    // account the execution belongs to.
    EXPECT_EQ(main.call("controlEnabled", "Research profile"), false);
    EXPECT_EQ(main.call("buttonEnabled", "Save commission draft"), false);  // no question yet
    const std::string question = "Does a 48-hour dry-out restore drifted loggers for good?";
    ASSERT_TRUE(main.check("fill", "What will you investigate next?", question));
    ASSERT_TRUE(app.snapshot("main", screen("explore-composer")));
    ASSERT_TRUE(main.check("press", "Save commission draft"));
    // This button is the sign that the save has been answered. The status, the request log and the
    // stored draft are read after it, when they no longer change.
    ASSERT_TRUE(main.wait("hasButton", "Open draft in Workbench")) << main.text("#matrix .matrix-status");
    EXPECT_EQ(main.text("#matrix .matrix-status"), "Saved in Lumetra Workbench. Nothing has been sent.");

    const auto saved = bodies("/native/api/draft");
    // Pressing once must save once. The check is fatal because front() on an empty vector is
    // undefined.
    ASSERT_EQ(saved.size(), 1U);
    const Json draft = parse_json(saved.front()).value_or(Json());
    EXPECT_EQ(draft.value("title", ""), question);
    EXPECT_EQ(draft.value("accountId", ""), research_profile);
    const std::string body = draft.value("body", "");
    // The question is both the title and the opening of the body. Just the start and the end of
    // the body are compared, so the text between them can change without breaking this test.
    EXPECT_TRUE(body.starts_with("Question: " + question + "\n\n")) << body;
    EXPECT_TRUE(
        body.ends_with("Source reference: execution 3f9a1c7e5b2d4a60, session "
                       "5d1e7a2c-9b64-4f0e-8c37-2a91f0d6b4e3, turn turn-1, profile northwind-research. "
                       "Ask for missing evidence before drawing conclusions."))
        << body;
    // The test cannot know this id beforehand, so it takes it from the saved request and then
    // follows the same id through the address, the workspace window's URL and the reopened draft.
    const std::string id = draft.value("requestId", "");
    EXPECT_EQ(main.call("value", "Saved request address"),
              "https://localhost:8443/commissions?requestId=" + id + "&accountId=northwind-research&version=1");
    EXPECT_EQ(main.call("stored", "lumetra-matrix-draft/1"), nullptr);  // settled

    // The link opens the draft's review page in the workspace window.
    ASSERT_TRUE(main.check("press", "Open draft in Workbench"));
    // The workspace window navigates on its own time, so its URL is polled. Matching from the path
    // through the id leaves the host and the later parameters open.
    EXPECT_TRUE(app.wait_for_url("workspace", [&](const std::string& url) {
        return url.find("/commissions?requestId=" + id) != std::string::npos;
    })) << app.window("workspace");

    // Back on the plain home page the draft can be resumed, and found again among the saved drafts.
    ASSERT_TRUE(main.check("click", "#explore"));
    ASSERT_TRUE(main.wait_for("What do you want to do?", "text", "#matrix h1"));
    // Taking the elements inside the first tile checks two things at once: that resuming comes
    // first in the grid, and that it names the draft by its question.
    EXPECT_EQ(main.call("texts", "#matrix .matrix-grid > button:first-child *"),
              Json::array({"Resume my last draft", question}));
    ASSERT_TRUE(app.snapshot("main", screen("explore-home")));
    ASSERT_TRUE(main.check("press", "Open a saved draft"));
    ASSERT_TRUE(main.wait("hasButton", question)) << main.text("#matrix .matrix-status");
    ASSERT_TRUE(main.check("press", question));
    ASSERT_TRUE(main.wait_for(question, "text", "#matrix h1"));
    EXPECT_EQ(main.text("#matrix .matrix-status"), "Open the recorded revision in Workbench.");
    const Json address = main.call("value", "Saved request address");
    EXPECT_NE(address.get<std::string>().find(id), std::string::npos) << address;
}

TEST_F(Views, PrivateRoomMessageIsDeliveredAndTheReplyComesThroughTheEventStream) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    // Quill's room opens by itself (Quill is in the default crew); its stream is the first after this mark.
    const auto mark = service.stream_mark();
    ASSERT_TRUE(main.check("click", "#private-room"));

    // Every agent of the service is a default crew member, so the crew is there without adding anyone.
    ASSERT_TRUE(main.wait_for(4, "count", "#crew-rooms .crew-grid button")) << main.text("#crew-rooms");
    EXPECT_EQ(main.call("texts", "#crew-rooms .crew-grid button"),
              Json::array({"Mica · research lead", "Quill · writer", "Aurelian · finance analyst",
                           "Factory · application engineer"}));
    ASSERT_TRUE(main.wait_for("Quill · writer", "text", "#crew-rooms .crew-grid [aria-pressed=true]"));
    ASSERT_TRUE(main.wait("textIncludes", "#crew-rooms .room-history", "The supplier brief draft is ready"));
    // The stream has to be open before the message is sent, so that the reply has a stream to
    // arrive on.
    ASSERT_TRUE(service.wait_for_streams(crew_path, 1, mark));

    // Enter sends; the agent's answer is drawn without any refresh from the user.
    const std::string message = "Please add the dry-out results to the supplier brief.";
    ASSERT_TRUE(main.check("fill", "Message Quill · writer", message));
    ASSERT_TRUE(main.check("pressEnter", "Message Quill · writer"));
    // The first label belongs to the message already in the room, the second to the user's own and
    // the third to the reply, so this wait ends when the answer is drawn.
    ASSERT_TRUE(main.wait_for(Json::array({"Quill · writer", "You", "Quill · writer"}), "texts",
                              "#crew-rooms .shared-chat-message .shared-chat-label"))
        << main.text("#crew-rooms .room");
    // The wider selector would also find a label outside a .shared-chat-message, so an extra one
    // anywhere in the rooms shows up here.
    EXPECT_EQ(main.call("texts", "#crew-rooms .shared-chat-label"),
              Json::array({"Quill · writer", "You", "Quill · writer"}));
    EXPECT_EQ(main.text("#crew-rooms .shared-chat-message.mine .shared-chat-words"), message);
    EXPECT_EQ(main.text("#crew-rooms .room-status"), "");  // "Delivered. Waiting for a reply." was cleared
    EXPECT_EQ(main.call("value", "Message Quill · writer"), "");
    EXPECT_EQ(main.call("storedCount", "lumetra-private-room-delivery/1/"), 0);
    // The filter leaves other actions on the same path out of the count. It compares raw text, so
    // it depends on the body having no space after the colon.
    EXPECT_EQ(bodies(crew_path, R"("action":"send")").size(), 1U);
    ASSERT_TRUE(app.snapshot("main", screen("private-room-conversation")));

    // Leaving the view ends the room's event stream.
    ASSERT_TRUE(main.check("click", "#explore"));
    // The mark from the start of the test is used again, so this concerns the streams opened since
    // the room was entered.
    EXPECT_TRUE(service.wait_for_streams_closed(crew_path, mark));
}

TEST_F(Views, GovernorPicksServersConnectsVellmarAndFollowsADeployment) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    // The view is reached by its address instead of a click, which also covers the query parameter
    // that selects it.
    ASSERT_TRUE(main.check("go", "lumetra://localhost/index.html?view=governor"));
    ASSERT_TRUE(main.wait_for("?view=governor", "location", "search"));
    ASSERT_TRUE(main.wait("hasButton", "Find Governor servers"));

    // The picker: the marketplace's loose answer narrowed to checked picks.
    ASSERT_TRUE(main.check("press", "Find Governor servers"));
    // The expected text leaves out the number before it and the time after it, as both can differ
    // from run to run.
    ASSERT_TRUE(main.wait("textIncludes", ".picker-status", " matching offers checked at "))
        << main.text("#governor-panel");
    const Json prices = main.call("texts", ".vast-pick .vast-price");
    const Json offers = main.call("values", ".vast-pick [aria-label=\"Vast offer ID\"]");
    // With no picks the loop below would check nothing and still pass. The equal sizes checked
    // next keep offers[i] in range and let each price stand beside its offer ID.
    ASSERT_FALSE(prices.empty()) << prices;
    ASSERT_EQ(prices.size(), offers.size()) << offers;
    for (std::size_t i = 0; i < prices.size(); ++i) {
        EXPECT_TRUE(prices[i].get<std::string>().starts_with("$")) << prices[i];
        EXPECT_TRUE(prices[i].get<std::string>().ends_with("/hr")) << prices[i];
        EXPECT_FALSE(offers[i].get<std::string>().empty()) << prices[i];
    }
    EXPECT_EQ(service.count_requests("/marketplace/api/v0/bundles/"), 1U);
    ASSERT_TRUE(app.snapshot("main", screen("governor-picks")));

    // Connecting forgets the typed token at once and draws the profiles.
    ASSERT_TRUE(main.check("fill", "Vellmar URL", service.origin()));
    ASSERT_TRUE(main.check("fill", "Account", vellmar_account));
    ASSERT_TRUE(main.check("fill", "Access token", vellmar_token));
    ASSERT_TRUE(main.check("press", "Connect"));
    ASSERT_TRUE(main.wait_for("Connected to " + std::string(vellmar_account), "text", ".governor-status"))
        << main.text(".governor-status");
    EXPECT_EQ(main.call("value", "Access token"), "");
    // A missing attribute reads as null: the connection form has folded itself up after the
    // connection.
    EXPECT_EQ(main.call("attribute", ".vellmar-connect", "open"), nullptr);
    EXPECT_EQ(main.call("options", "GPU profile"), Json::array({"RTX PRO 6000 Blackwell · 96 GB", "RTX 5090 · 32 GB"}));

    // Offers, a reviewed plan, and the deployment followed to its end.
    ASSERT_TRUE(main.check("press", "Find Vast offers"));
    ASSERT_TRUE(main.wait("hasOptions", "Vast offer")) << main.text(".governor-status");
    EXPECT_EQ(main.call("options", "Vast offer")[0], "RTX PRO 6000 WS · 96 GiB · 200 GB disk · $1.8900/hr");
    // The limit lies above the quoted $1.8900, so the plan can be reviewed. The typed "2" is shown
    // as $2.0000 in the review and stored as the number 2.
    ASSERT_TRUE(main.check("fill", "Maximum USD per hour", "2"));
    ASSERT_TRUE(main.check("press", "Review deployment"));
    ASSERT_TRUE(main.wait("hasButton", "Confirm rent and deploy")) << main.text(".governor-status");
    EXPECT_EQ(main.call("texts", ".deployment-review p"),
              Json::array({"RTX PRO 6000 WS · offer 24101877 · quoted $1.8900/hr · limit $2.0000/hr",
                           "Gemma NVFP4 and assistant · 128K context · 50% GPU memory"}));
    ASSERT_TRUE(main.check("press", "Confirm rent and deploy"));
    ASSERT_TRUE(main.wait("exists", ".run-state")) << main.text(".governor-status");
    // The page keeps the deployment as JSON text under this key, so the text is parsed before its
    // plan is compared with what was reviewed.
    const Json stored =
        parse_json(main.call("stored", "lumetra.governor.deployment/1").get<std::string>()).value_or(Json());
    EXPECT_EQ(stored["plan"]["offerID"], 24101877);
    EXPECT_EQ(stored["plan"]["maxHourlyUSD"], 2);
    EXPECT_EQ(main.text(".governor-progress > p"), "Request " + stored.value("id", ""));
    // While a deployment is followed its form has no select left; the choices return with "Prepare
    // another deployment" at the end.
    EXPECT_EQ(main.call("exists", ".governor-deploy select"), false);
    ASSERT_TRUE(main.check("scrollTo", ".governor-progress"));
    ASSERT_TRUE(app.snapshot("main", screen("governor-deployment")));

    // Each check reads the run again; the development service moves it one step every two seconds.
    bool finished = false;
    // Thirty rounds of up to one second give the run about 30 seconds, or some 15 moves at one
    // every two seconds. The loop ends early once the run has succeeded.
    for (int i = 0; i < 30 && !finished; ++i) {
        (void)main.call("press", "Check deployment");
        // The short limit makes an unfinished run fall through to the next press instead of using
        // up the page's usual wait. Matching the end of the text leaves the part before the state
        // free.
        finished = main.within(std::chrono::seconds(1)).wait("textEndsWith", ".run-state", " · succeeded");
    }
    ASSERT_TRUE(finished) << main.text(".governor-progress");
    EXPECT_EQ(main.call("texts", ".run-steps .step-title"),
              Json::array({"reserve capacity · done", "boot machine · done", "load Governor weights · done",
                           "verify model endpoint · done"}));
    ASSERT_TRUE(main.check("press", "Prepare another deployment"));
    // The returned form is waited for first, because the two checks below read the page once.
    ASSERT_TRUE(main.wait("hasControl", "GPU profile"));
    EXPECT_EQ(main.call("stored", "lumetra.governor.deployment/1"), nullptr);
    EXPECT_EQ(main.call("hidden", ".governor-progress"), true);
}

TEST_F(Views, ImageCommissionFromTheFormToAnOpenedImage) {
    DesktopApp app({"--workbench"});
    test::Page main = app.page("main");
    ASSERT_TRUE(main.wait("signedIn"));
    ASSERT_TRUE(main.wait("hasButton", "Image Commission")) << main.text("#matrix");
    ASSERT_TRUE(main.check("press", "Image Commission"));
    ASSERT_TRUE(main.wait("hasControl", "Describe the image")) << main.text("#matrix");
    // The paragraph right after the form is its status line: empty now, and the same element later
    // announces that the images are ready.
    ASSERT_TRUE(main.wait_for("", "text", "#matrix .image-commission + p")) << main.text("#matrix");
    EXPECT_EQ(main.call("buttonEnabled", "Review image commission"), false);  // nothing described yet

    const std::string prompt = "A reefer trailer at dawn on the Rotterdam ring road";
    ASSERT_TRUE(main.check("fill", "Describe the image", prompt));
    // The count carries through the rest of the test: "2 images" in the review, an estimate of
    // $0.084, which is $0.042 an image, and two pairs of buttons in the result.
    ASSERT_TRUE(main.check("fill", "Images", "2"));
    ASSERT_TRUE(main.check("press", "Review image commission"));
    ASSERT_TRUE(main.wait("hasButton", "Send image commission")) << main.text("#matrix");
    EXPECT_EQ(main.call("texts", "#matrix .image-commission p"),
              Json::array({"gpt-image-1 · 1024x1024 · medium quality · 2 images", prompt,
                           "Estimated image output: $0.084 USD. Prompt and reference-image charges may apply."}));
    ASSERT_TRUE(main.check("press", "Send image commission"));
    ASSERT_TRUE(main.wait("exists", ".image-run-identity")) << main.text("#matrix");
    // The page shows the run's id in this attribute. The stored last run, the path of the send
    // request and the download name are all compared with it.
    const std::string identity = main.call("attribute", ".image-run-identity", "data-request-id").get<std::string>();
    EXPECT_EQ(main.call("stored", "lumetra-last-image-run/1"), identity);
    EXPECT_EQ(bodies("/native/api/image-commissions/" + identity + "/send").size(), 1U);

    bool ready = false;
    // Works as in the deployment test: press, wait up to a second for the ready sentence, and
    // press again, for at most 30 rounds.
    for (int i = 0; i < 30 && !ready; ++i) {
        (void)main.call("press", "Check this run");
        ready = main.within(std::chrono::seconds(1))
                    .wait_for("Images are ready for your review.", "text", "#matrix .image-commission + p");
    }
    ASSERT_TRUE(ready) << main.text("#matrix");
    EXPECT_EQ(main.call("texts", ".image-result button"),
              Json::array({"Open Image 1", "Edit this image", "Open Image 2", "Edit this image"}));
    ASSERT_TRUE(main.check("press", "Open Image 1"));
    // The image has to finish loading before its properties are read; until then its width could
    // still be zero.
    ASSERT_TRUE(main.wait("imageLoaded", ".image-result img"));
    const Json image = main.call("image", ".image-result img");
    EXPECT_EQ(image.value("alt", ""), "Image 1");
    EXPECT_TRUE(image.value("source", "").starts_with("data:image/png;base64,"));
    EXPECT_GT(image.value("width", 0), 0) << image.value("alt", "");
    // The number in the file name is the image's own, so Image 1 of the run is saved as the id
    // followed by -1.png.
    EXPECT_EQ(main.call("attribute", ".image-result a", "download"), identity + "-1.png");
    ASSERT_TRUE(app.snapshot("main", screen("image-commission")));
}

}  // namespace
}  // namespace lumetra
