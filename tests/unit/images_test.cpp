/*
 * Exercises the image_commission command from argument checks to finished images, through the
 * broker and against the local service. A run moves from review to send, is polled with status
 * until it completes, and then hands out its images one by one as artifacts. The send step needs
 * the digest that the review returned, so the order is fixed. Faults with chosen body sizes test
 * the reply limits on both sides.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "broker/images.h"
#include "support/fixture.h"

namespace lumetra {
namespace {

using test::message_of;

constexpr std::string_view run_id = "c1d2e3f4-a5b6-4c7d-8e9f-0a1b2c3d4e5f";
const std::string resource = "/native/api/image-commissions";

class Images : public test::BrokerFixture {
protected:
    Answer call(const Json& args) { return run("image_commission", to_text(args)); }
};

// Each operation accepts its own set of keys: options takes none, status takes requestId, artifact
// adds artifactId, and review and send need a body but no artifactId. A surplus key is refused
// just like a missing one. The artifactId "12" shows that the whole string is checked and not its
// first digit, and the upper-case id shows that requestId must be lower case.
TEST_F(Images, WrongArgumentPatternsSendNothing) {
    const Json body = {{"prompt", "p"}};
    const std::string upper = "C1D2E3F4-A5B6-4C7D-8E9F-0A1B2C3D4E5F";
    const Json cases[] = {
        {{"operation", "options"}, {"requestId", run_id}},
        {{"operation", "options"}, {"requestId", "nope"}},
        {{"operation", "options"}, {"body", body}},
        {{"operation", "status"}, {"requestId", run_id}, {"body", body}},
        {{"operation", "status"}, {"requestId", upper}},
        {{"operation", "status"}},
        {{"operation", "artifact"}, {"requestId", run_id}, {"artifactId", "4"}},
        {{"operation", "artifact"}, {"requestId", run_id}, {"artifactId", "0"}},
        {{"operation", "artifact"}, {"requestId", run_id}, {"artifactId", "12"}},
        {{"operation", "artifact"}, {"requestId", run_id}},
        {{"operation", "send"}, {"requestId", run_id}},
        {{"operation", "review"}, {"requestId", run_id}, {"artifactId", "1"}, {"body", body}},
        {{"operation", "Send"}, {"requestId", run_id}, {"body", body}},
        {{"operation", "delete"}, {"requestId", run_id}},
    };
    for (const Json& args : cases) {
        EXPECT_EQ(message_of(call(args)), image_operation_invalid) << to_text(args);
    }
    EXPECT_EQ(service.requests().size(), 0U);
}

TEST_F(Images, ReviewSendAndReadTheImages) {
    auto options = call({{"operation", "options"}});
    ASSERT_TRUE(options) << message_of(options);
    EXPECT_EQ((*parse_json(options->json))["schema"], "lumetra.image-commission/1");

    const Json request = {{"prompt", "A harbour at dawn"}, {"size", "1536x1024"}, {"quality", "low"}, {"count", 2}};
    auto review = call({{"operation", "review"}, {"requestId", run_id}, {"body", request}});
    ASSERT_TRUE(review) << message_of(review);
    const Json reviewed = *parse_json(review->json);
    EXPECT_EQ(reviewed["state"], "reviewed");
    const Json logged = service.requests().back();
    EXPECT_EQ(logged["path"], resource + "/" + std::string(run_id) + "/review");
    EXPECT_EQ(logged["headers"]["x-telemetry-action"], "draft");
    EXPECT_EQ(logged["headers"]["origin"], service.origin());
    // Compared as parsed JSON, so the body must arrive with the same content, though not
    // necessarily with the same key order.
    EXPECT_EQ(*parse_json(logged["body"].get<std::string>()), request);

    // The digest comes from the review reply, which ties the send to what was reviewed.
    auto sent = call({{"operation", "send"}, {"requestId", run_id}, {"body", {{"digest", reviewed["digest"]}}}});
    ASSERT_TRUE(sent) << message_of(sent);
    EXPECT_EQ((*parse_json(sent->json))["state"], "running");

    Json state;
    // state starts as null; indexing it turns it into an object whose "state" is null, so the
    // first pass always runs. The 100 passes with a sleep of 100 ms each give the 10 s named in
    // the message below, plus the time of the calls.
    for (int i = 0; i < 100 && state["state"] != "completed"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto status = call({{"operation", "status"}, {"requestId", run_id}});
        ASSERT_TRUE(status) << message_of(status);
        state = *parse_json(status->json);
    }
    ASSERT_EQ(state["state"], "completed") << "waited 10 s for the image run to complete";
    // The request asked for a count of 2, so artifactId "2" below is the last image.
    ASSERT_EQ(state["artifacts"].size(), 2U);
    auto image = call({{"operation", "artifact"}, {"requestId", run_id}, {"artifactId", "2"}});
    ASSERT_TRUE(image) << message_of(image);
    const Json artifact = *parse_json(image->json);
    EXPECT_EQ(artifact["mimeType"], "image/png");
    EXPECT_TRUE(artifact["base64"].get<std::string>().starts_with("iVBORw0KGgo"));  // the PNG signature
    EXPECT_EQ(service.requests().back()["path"], resource + "/" + std::string(run_id) + "/images/2");
}

TEST_F(Images, ReplyLimitsAndFailures) {
    const std::string artifact_path = resource + "/" + std::string(run_id) + "/images/3";
    const Json artifact_args = {{"operation", "artifact"}, {"requestId", run_id}, {"artifactId", "3"}};
    // One byte over the limit has to be refused for its size, before the content matters.
    service.fault(
        {{"path", artifact_path}, {"body", "{\"a\":\""}, {"bodySize", image_artifact_limit + 1}, {"times", 1}});
    EXPECT_EQ(message_of(call(artifact_args)), "Lumetra response exceeded the reader limit.");
    // Exactly at the limit the size is accepted. An opening bracket followed by blanks never
    // closes its array, so the failure moves on to the parser.
    service.fault(
        {{"path", artifact_path}, {"body", "["}, {"bodySize", image_artifact_limit}, {"fill", " "}, {"times", 1}});
    EXPECT_EQ(message_of(call(artifact_args)), image_reply_invalid);  // read whole, then not JSON
    service.fault({{"path", resource}, {"bodySize", image_options_limit + 1}, {"times", 1}});
    EXPECT_EQ(message_of(call({{"operation", "options"}})), "Lumetra response exceeded the reader limit.");
    // This test never reviewed or sent the run, so the service does not know it and its 404 is
    // passed on as the message.
    EXPECT_EQ(message_of(call({{"operation", "status"}, {"requestId", run_id}})), "Lumetra returned HTTP 404.");
}

}  // namespace
}  // namespace lumetra
