// The Explore, Private Room, Governor and image commission views in the real application, each walked along
// one user road against the development service.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "e2e/local_page.h"

namespace lumetra {
namespace {

using test::connected;
using test::DesktopApp;

// The title finds the result's button in the collection and is also the heading expected on its
// Explore page. It goes into scripts through Json(...).dump(), which adds the quotes and escapes
// that make it a JavaScript string.
constexpr std::string_view drift_title = "Why reefer loggers drift after nine months";
// Messages are posted to this path and the room's event stream is opened on it too, so both the
// body checks and the stream waits use it.
constexpr std::string_view crew_path = "/native/api/owner-chat";
constexpr std::string_view vellmar_account = "northwind-compute";
constexpr std::string_view vellmar_token = "vlm_dev_7c1f0e9a4b2d4c6e8a0b3d5f7e9c1a2b";

// Makes the folder on each call, which does nothing when it is there already. For example,
// screen("explore-home") gives /tmp/lumetra-screens/explore-home.png, so a later run uses the same
// path again.
std::filesystem::path screen(std::string_view name) {
    const std::filesystem::path folder = "/tmp/lumetra-screens";
    std::filesystem::create_directories(folder);
    return folder / (std::string(name) + ".png");
}

// Adds a search of the service's request log to the page fixture, so a test can compare what a
// view shows with what it sent.
class Views : public test::LocalPageTest {
protected:
    // The bodies of the logged requests of `path` (query left aside) that contain `part`.
    std::vector<std::string> bodies(std::string_view path, std::string_view part = "") {
        std::vector<std::string> found;
        for (const Json& entry : service.requests()) {
            const std::string target = entry.value("path", "");
            const std::string body = entry.value("body", "");
            // Without a '?' find gives npos and substr keeps the whole target. The paths are
            // compared whole, so a longer path with the same start does not count. An empty `part`
            // is found at position 0 and lets every body through.
            if (target.substr(0, target.find('?')) == path && body.find(part) != std::string::npos) {
                found.push_back(body);
            }
        }
        return found;
    }
};

// Follows one draft from a research result, through saving and the workspace window, back to the
// list of saved drafts. The steps build on each other: the request id read from the saved body is
// what the later addresses are checked against.
TEST_F(Views, ExploreFromAResultToASavedCommissionDraftAndBack) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", connected));
    page(app, "document.getElementById('research').click(); return true;");
    // The second alternative compares only the strong text inside a collection button, so a button
    // that carries more text than its title is found as well.
    ASSERT_TRUE(wait(app, "button(" + Json(drift_title).dump() +
                              ") !== undefined || "
                              "[...document.querySelectorAll('#collection button')].some((b) => "
                              "b.querySelector('strong')?.textContent === " +
                              Json(drift_title).dump() + ")"));
    page(app,
         "[...document.querySelectorAll('#collection button')].find((b) => b.querySelector('strong')"
         "?.textContent === " +
             Json(drift_title).dump() + ").click(); return true;");
    // While the button is absent the expression is undefined === false, which is false, so this
    // one wait covers both a missing and a disabled button.
    ASSERT_TRUE(wait(app, "button('Explore the next move')?.disabled === false"));
    press(app, "Explore the next move");

    // The result's home: the pinned actions, then the reply's own next choices.
    ASSERT_TRUE(wait(app,
                     "!document.getElementById('matrix').hidden && "
                     "document.querySelector('#matrix h1')?.textContent === " +
                         Json(drift_title).dump()));
    // The arrays are compared whole, so a missing, additional or reordered action fails here.
    EXPECT_EQ(page(app, "return texts('#matrix .matrix-grid strong');"),
              Json::array({"Extract the findings", "Record a finding", "Design the next commission",
                           "Confirm with a teardown", "Cost a six-month calibration"}));
    EXPECT_EQ(page(app, "return texts('#matrix > p');"), Json::array({"Turn turn-1"}));

    // A follow-up commission from this result, saved as a draft of the result's own research profile.
    press(app, "Design the next commission");
    // Waiting for the profile's value comes first because the checks after it read the form once,
    // without waiting.
    ASSERT_TRUE(wait(app, "control('Research profile')?.value === 'northwind-research'"))
        << text_of(app, "#matrix .matrix-status");
    // The draft belongs to the profile the result came from, so the field shows that profile but
    // cannot be changed.
    EXPECT_EQ(page(app, "return control('Research profile').disabled;"), true);
    EXPECT_EQ(page(app, "return button('Save commission draft').disabled;"), true);  // no question yet
    const std::string question = "Does a 48-hour dry-out restore drifted loggers for good?";
    page(app, "fill('What will you investigate next?', " + Json(question).dump() + "); return true;");
    ASSERT_TRUE(app.snapshot("main", screen("explore-composer")));
    press(app, "Save commission draft");
    // The new button marks the save as finished. The status, the request log and the local storage
    // are read after it without any further wait.
    ASSERT_TRUE(wait(app, "button('Open draft in Workbench') !== undefined")) << text_of(app, "#matrix .matrix-status");
    EXPECT_EQ(text_of(app, "#matrix .matrix-status"), "Saved in Lumetra Workbench. Nothing has been sent.");

    const auto saved = bodies("/native/api/draft");
    // One press must give one request; a double save would make this 2. Stopping here also keeps
    // front() off an empty vector.
    ASSERT_EQ(saved.size(), 1U);
    const Json draft = parse_json(saved.front()).value_or(Json());
    EXPECT_EQ(draft.value("title", ""), question);
    EXPECT_EQ(draft.value("accountId", ""), "northwind-research");
    const std::string body = draft.value("body", "");
    // Only the two ends of the body are fixed, the question first and the source reference last.
    // What stands between them can change without breaking the test.
    EXPECT_TRUE(body.starts_with("Question: " + question + "\n\n")) << body;
    EXPECT_TRUE(
        body.ends_with("Source reference: execution 3f9a1c7e5b2d4a60, session "
                       "5d1e7a2c-9b64-4f0e-8c37-2a91f0d6b4e3, turn turn-1, profile northwind-research. "
                       "Ask for missing evidence before drawing conclusions."))
        << body;
    // The id is not known beforehand, so it is taken from the logged request and then looked for
    // in the page's address field.
    const std::string id = draft.value("requestId", "");
    EXPECT_EQ(page(app, "return control('Saved request address').value;"),
              "https://localhost:8443/commissions?requestId=" + id + "&accountId=northwind-research&version=1");
    // getItem gives null for a key that does not exist, so nullptr here means the local copy of
    // the draft is gone once the service has it.
    EXPECT_EQ(page(app, "return localStorage.getItem('lumetra-matrix-draft/1');"), nullptr);  // settled

    // The link opens the draft's review page in the workspace window.
    press(app, "Open draft in Workbench");
    EXPECT_TRUE(app.wait_for_url("workspace", [&](const std::string& url) {
        // Only this part of the address is compared, so requestId has to stay the first query
        // name.
        return url.find("/commissions?requestId=" + id) != std::string::npos;
    })) << app.window("workspace");

    // Back on the plain home page the draft can be resumed, and found again among the saved drafts.
    page(app, "document.getElementById('explore').click(); return true;");
    // The result's own page has the same kind of heading with the result's title in it, so the
    // text is what tells the plain home page apart.
    ASSERT_TRUE(wait(app, "document.querySelector('#matrix h1')?.textContent === 'What do you want to do?'"));
    // The star takes each element inside the first button by itself, which gives the label and the
    // draft's question as two separate texts.
    EXPECT_EQ(page(app, "return texts('#matrix .matrix-grid > button:first-child *');"),
              Json::array({"Resume my last draft", question}));
    ASSERT_TRUE(app.snapshot("main", screen("explore-home")));
    press(app, "Open a saved draft");
    // A saved draft is listed under its title, and the title is the whole question, so the
    // question serves as the button's name.
    ASSERT_TRUE(wait(app, "button(" + Json(question).dump() + ") !== undefined"))
        << text_of(app, "#matrix .matrix-status");
    press(app, question);
    ASSERT_TRUE(wait(app, "document.querySelector('#matrix h1')?.textContent === " + Json(question).dump()));
    EXPECT_EQ(text_of(app, "#matrix .matrix-status"), "Open the recorded revision in Workbench.");
    EXPECT_EQ(page(app, "return control('Saved request address').value.includes(" + Json(id).dump() + ");"), true);
}

// Sends one message in a room that opened by itself and checks the conversation, the leftovers in
// local storage, the request log and the life of the event stream.
TEST_F(Views, PrivateRoomMessageIsDeliveredAndTheReplyComesThroughTheEventStream) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", connected));
    // Quill's room opens by itself (Quill is in the default crew); its stream is the first after this mark.
    const auto mark = service.stream_mark();
    // The mark has to be taken before this click; otherwise the room's stream could open ahead of
    // it and be missed by the waits that count from the mark.
    page(app, "document.getElementById('private-room').click(); return true;");

    // Every agent of the service is a default crew member, so the crew is there without adding anyone.
    ASSERT_TRUE(wait(app, "document.querySelectorAll('#crew-rooms .crew-grid button').length === 4"))
        << text_of(app, "#crew-rooms");
    EXPECT_EQ(page(app, "return texts('#crew-rooms .crew-grid button');"),
              Json::array({"Mica · research lead", "Quill · writer", "Aurelian · finance analyst",
                           "Factory · application engineer"}));
    ASSERT_TRUE(wait(app,
                     "document.querySelector('#crew-rooms .crew-grid [aria-pressed=true]')?.textContent "
                     "=== 'Quill · writer'"));
    ASSERT_TRUE(wait(app,
                     "document.querySelector('#crew-rooms .room-history')?.textContent"
                     ".includes('The supplier brief draft is ready')"));
    // The stream must be open before the message is sent, so that the reply has it to arrive
    // through.
    ASSERT_TRUE(service.wait_for_streams(crew_path, 1, mark));

    // Enter sends; the agent's answer is drawn without any refresh from the user.
    const std::string message = "Please add the dry-out results to the supplier brief.";
    // A key event made by a script has no default action, so only the page's own handler can send
    // the message. It bubbles so that a handler on a parent element sees it too, and is cancelable
    // so that preventDefault works.
    page(app, "fill('Message Quill · writer', " + Json(message).dump() + R"();
        control('Message Quill · writer').dispatchEvent(
            new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
        return true;)");
    // The label alone would not do: the room starts with one message from Quill, so the last label
    // is right before anything is sent. The count of 3 is that message, the user's own and the
    // reply.
    ASSERT_TRUE(wait(app, R"([...document.querySelectorAll('#crew-rooms .shared-chat-message')].at(-1)
        ?.querySelector('.shared-chat-label')?.textContent === 'Quill · writer' &&
        texts('#crew-rooms .shared-chat-message').length === 3)"))
        << text_of(app, "#crew-rooms .room");
    EXPECT_EQ(page(app, "return texts('#crew-rooms .shared-chat-label');"),
              Json::array({"Quill · writer", "You", "Quill · writer"}));
    EXPECT_EQ(text_of(app, "#crew-rooms .shared-chat-message.mine .shared-chat-words"), message);
    EXPECT_EQ(text_of(app, "#crew-rooms .room-status"), "");  // "Delivered. Waiting for a reply." was cleared
    EXPECT_EQ(page(app, "return control('Message Quill · writer').value;"), "");
    // The keys are filtered by their prefix because the rest of each key varies. A count of 0
    // means no delivery record is left behind after the reply.
    EXPECT_EQ(page(app,
                   "return Object.keys(localStorage).filter((k) => "
                   "k.startsWith('lumetra-private-room-delivery/1/')).length;"),
              0);
    // The path alone is not enough to pick out the send, so the body is searched as well. The
    // search is plain text, so it relies on there being no space after the colon.
    EXPECT_EQ(bodies(crew_path, R"("action":"send")").size(), 1U);
    ASSERT_TRUE(app.snapshot("main", screen("private-room-conversation")));

    // Leaving the view ends the room's event stream.
    page(app, "document.getElementById('explore').click(); return true;");
    // The same mark is used as for the opening, so the stream waited for here is the one this room
    // opened.
    EXPECT_TRUE(service.wait_for_streams_closed(crew_path, mark));
}

// Walks from the public picker to a connected account, a reviewed plan and a finished deployment.
// The record in local storage carries the deployment: it appears on confirming and is gone once
// another one is prepared.
TEST_F(Views, GovernorPicksServersConnectsVellmarAndFollowsADeployment) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", connected));
    page(app, "location.href = 'lumetra://localhost/index.html?view=governor'; return true;");
    // Checking the query as well as the button keeps the page that is being left from satisfying
    // the wait.
    ASSERT_TRUE(wait(app, "location.search === '?view=governor' && button('Find Governor servers') !== undefined"));

    // The picker: the marketplace's loose answer narrowed to checked picks.
    press(app, "Find Governor servers");
    // The status goes on with the time of the check, so only its fixed middle part is compared.
    ASSERT_TRUE(wait(app,
                     "document.querySelector('.picker-status')?.textContent.includes(' matching offers checked "
                     "at ')"))
        << text_of(app, "#governor-panel");
    // Each card becomes a pair of price and offer id, read below as pick[0] and pick[1].
    const Json picks = page(app, R"(return [...document.querySelectorAll('.vast-pick')].map((card) =>
        [card.querySelector('.vast-price').textContent, card.querySelector('[aria-label="Vast offer ID"]').value]);)");
    // With no picks the loop would check nothing and the test would pass, so an empty list stops
    // it here.
    ASSERT_FALSE(picks.empty()) << picks;
    for (const Json& pick : picks) {
        EXPECT_TRUE(pick[0].get<std::string>().starts_with("$")) << pick;
        EXPECT_TRUE(pick[0].get<std::string>().ends_with("/hr")) << pick;
        EXPECT_FALSE(pick[1].get<std::string>().empty()) << pick;
    }
    EXPECT_EQ(service.count_requests("/marketplace/api/v0/bundles/"), 1U);
    ASSERT_TRUE(app.snapshot("main", screen("governor-picks")));

    // Connecting forgets the typed token at once and draws the profiles.
    page(app, "fill('Vellmar URL', " + Json(service.origin()).dump() + "); fill('Account', " +
                  Json(vellmar_account).dump() + "); fill('Access token', " + Json(vellmar_token).dump() +
                  "); return true;");
    press(app, "Connect");
    ASSERT_TRUE(wait(app, "document.querySelector('.governor-status')?.textContent === 'Connected to " +
                              std::string(vellmar_account) + "'"))
        << text_of(app, ".governor-status");
    // The empty string shows that the token has left the field, and false that the connection form
    // has folded up.
    EXPECT_EQ(page(app, "return [control('Access token').value, document.querySelector('.vellmar-connect').open];"),
              Json::array({"", false}));
    EXPECT_EQ(page(app, "return [...control('GPU profile').options].map((o) => o.textContent);"),
              Json::array({"RTX PRO 6000 Blackwell · 96 GB", "RTX 5090 · 32 GB"}));

    // Offers, a reviewed plan, and the deployment followed to its end.
    press(app, "Find Vast offers");
    // A missing select gives undefined > 0, which is false, so it is waited for in the same way as
    // an empty one.
    ASSERT_TRUE(wait(app, "control('Vast offer')?.options.length > 0")) << text_of(app, ".governor-status");
    EXPECT_EQ(page(app, "return control('Vast offer').options[0].textContent;"),
              "RTX PRO 6000 WS · 96 GiB · 200 GB disk · $1.8900/hr");
    // The limit lies above the quoted $1.8900. The same 2 is shown as $2.0000/hr in the review and
    // stored as a plain number in the plan.
    page(app, "fill('Maximum USD per hour', '2'); return true;");
    press(app, "Review deployment");
    ASSERT_TRUE(wait(app, "button('Confirm rent and deploy') !== undefined")) << text_of(app, ".governor-status");
    EXPECT_EQ(page(app, "return texts('.deployment-review p');"),
              Json::array({"RTX PRO 6000 WS · offer 24101877 · quoted $1.8900/hr · limit $2.0000/hr",
                           "Gemma NVFP4 and assistant · 128K context · 50% GPU memory"}));
    press(app, "Confirm rent and deploy");
    ASSERT_TRUE(wait(app, "document.querySelector('.run-state') !== null")) << text_of(app, ".governor-status");
    // The page keeps the deployment as JSON text, so it is parsed before its fields are compared.
    // Its id is then matched with the request shown in the progress panel.
    const Json stored =
        parse_json(page(app, "return localStorage.getItem('lumetra.governor.deployment/1');").get<std::string>())
            .value_or(Json());
    EXPECT_EQ(stored["plan"]["offerID"], 24101877);
    EXPECT_EQ(stored["plan"]["maxHourlyUSD"], 2);
    EXPECT_EQ(text_of(app, ".governor-progress > p"), "Request " + stored.value("id", ""));
    // While a deployment is being followed, the form's selects are out of the page, so no second
    // plan can be put together beside it.
    EXPECT_EQ(page(app, "return document.querySelector('.governor-deploy select') === null;"), true);
    page(app, "document.querySelector('.governor-progress').scrollIntoView(); return true;");
    ASSERT_TRUE(app.snapshot("main", screen("governor-deployment")));

    // Each check reads the run again; the development service moves it one step every two seconds.
    bool finished = false;
    // Up to 30 rounds of at most about a second of waiting each. Four steps at two seconds take
    // about eight seconds, which leaves room for a slow machine.
    for (int i = 0; i < 30 && !finished; ++i) {
        // The optional call lets a round pass without a click when the button is not there at that
        // moment.
        page(app, "button('Check deployment')?.click(); return true;");
        finished = wait(app, "document.querySelector('.run-state')?.textContent.endsWith(' · succeeded')",
                        std::chrono::seconds(1));
    }
    ASSERT_TRUE(finished) << text_of(app, ".governor-progress");
    EXPECT_EQ(page(app, "return texts('.run-steps .step-title');"),
              Json::array({"reserve capacity · done", "boot machine · done", "load Governor weights · done",
                           "verify model endpoint · done"}));
    press(app, "Prepare another deployment");
    ASSERT_TRUE(wait(app, "control('GPU profile') !== null"));
    // Null shows that the stored deployment was forgotten, and true that its progress panel is
    // hidden again.
    EXPECT_EQ(page(app,
                   "return [localStorage.getItem('lumetra.governor.deployment/1'), "
                   "document.querySelector('.governor-progress').hidden];"),
              Json::array({nullptr, true}));
}

// Goes from the form through the review to the finished images. The run's identity, read from the
// page after sending, ties together the stored key, the request path and the download name.
TEST_F(Views, ImageCommissionFromTheFormToAnOpenedImage) {
    DesktopApp app({"--workbench"});
    ASSERT_TRUE(app.wait_until("main", connected));
    ASSERT_TRUE(wait(app, "button('Image Commission') !== undefined")) << text_of(app, "#matrix");
    press(app, "Image Commission");
    // The status paragraph comes right after the form. It must exist and be empty: a missing one
    // gives undefined, which is not equal to the empty string.
    ASSERT_TRUE(wait(app,
                     "control('Describe the image') != null && "
                     "document.querySelector('#matrix .image-commission + p')?.textContent === ''"))
        << text_of(app, "#matrix");
    EXPECT_EQ(page(app, "return button('Review image commission').disabled;"), true);  // nothing described yet

    const std::string prompt = "A reefer trailer at dawn on the Rotterdam ring road";
    page(app, "fill('Describe the image', " + Json(prompt).dump() + "); fill('Images', '2'); return true;");
    press(app, "Review image commission");
    ASSERT_TRUE(wait(app, "button('Send image commission') !== undefined")) << text_of(app, "#matrix");
    // The count typed into the form comes back here as "2 images", and the estimate covers both:
    // $0.084 is $0.042 for each.
    EXPECT_EQ(page(app, "return texts('#matrix .image-commission p');"),
              Json::array({"gpt-image-1 · 1024x1024 · medium quality · 2 images", prompt,
                           "Estimated image output: $0.084 USD. Prompt and reference-image charges may apply."}));
    press(app, "Send image commission");
    ASSERT_TRUE(wait(app, "document.querySelector('.image-run-identity') !== null")) << text_of(app, "#matrix");
    const std::string identity = text_of(app, ".image-run-identity");
    EXPECT_EQ(page(app, "return localStorage.getItem('lumetra-last-image-run/1');"), identity);
    // The identity is part of the path, so this shows that the run on the page is the one that was
    // sent, and that it was sent once.
    EXPECT_EQ(bodies("/native/api/image-commissions/" + identity + "/send").size(), 1U);

    constexpr std::string_view images_ready =
        "document.querySelector('#matrix .image-commission + p')?.textContent === 'Images are ready for your review.'";
    bool ready = false;
    // As with the deployment, each round asks for the run again and then waits up to a second for
    // the final status.
    for (int i = 0; i < 30 && !ready; ++i) {
        page(app, "button('Check this run')?.click(); return true;");
        ready = wait(app, images_ready, std::chrono::seconds(1));
    }
    ASSERT_TRUE(ready) << text_of(app, "#matrix");
    // Two images were ordered and each has an open and an edit button, which makes four texts in
    // image order.
    EXPECT_EQ(page(app, "return texts('.image-result button');"),
              Json::array({"Open Image 1", "Edit this image", "Open Image 2", "Edit this image"}));
    press(app, "Open Image 1");
    // An image that failed to load also counts as complete, so this only waits for loading to end.
    // The naturalWidth check that follows shows that there is a real picture.
    ASSERT_TRUE(wait(app, "document.querySelector('.image-result img')?.complete === true"));
    // The source must be a data address, so the picture is held in the page itself. The download
    // name is the run's identity with the image's number, here 1.
    EXPECT_EQ(page(app, R"(const img = document.querySelector('.image-result img');
        return [img.alt, img.src.startsWith('data:image/png;base64,'), img.naturalWidth > 0,
                document.querySelector('.image-result a')?.getAttribute('download')];)"),
              Json::array({"Image 1", true, true, identity + "-1.png"}));
    ASSERT_TRUE(app.snapshot("main", screen("image-commission")));
}

}  // namespace
}  // namespace lumetra
