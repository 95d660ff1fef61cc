// Many threads issuing mixed calls at once through one HTTPS client; run under the sanitizers, this is where
// sharing state between concurrent transfers would show. Once straight to the development service over
// HTTP/1.1, once through nginx over HTTP/2, where each connection carries framed streams and cancelled
// streams are reset rather than closed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.h"
#include "support/h2_proxy.h"

namespace lumetra {
namespace {

using test::message_of;

enum class Route { direct, http2 };

void PrintTo(Route route, std::ostream* out) {
    *out << (route == Route::http2 ? "HTTP/2 through nginx" : "HTTP/1.1 straight to the service");
}

// The execution whose reply is longer than the reply limit: a large body in many pieces.
constexpr std::string_view long_reply_id = "1e6b3a9d0c7f4258";
constexpr std::string_view stream_opening = ": lumetra activity\n\n";
constexpr std::chrono::milliseconds load_limit{60000};

struct Raw {
    net::Outcome outcome = net::Outcome::no_reply;
    std::uint16_t status = 0;
    std::string served_over;  // empty when the reply did not say
    std::string body;
};

class ClientLoad : public test::BrokerFixture, public ::testing::WithParamInterface<Route> {
protected:
    std::string origin = service.origin();
    std::string expected_protocol;  // what the proxy names, or empty straight to the service

    void SetUp() override {
        BrokerFixture::SetUp();
        if (GetParam() == Route::http2) {
            auto proxy = test::H2Proxy::shared(service.origin());
            ASSERT_TRUE(proxy) << proxy.error().text;
            origin = (*proxy)->origin();
            expected_protocol = test::http2_protocol;
        }
        // The application's limits are for a service far away; here a loaded two-core machine can keep a
        // burst of handshakes with the Python service waiting longer than that, and this test is about
        // getting every reply right, not about how fast.
        auto options = test::dev_client_options();
        options.connect_limit = load_limit;
        options.total_limit = load_limit;
        auto client = net::HttpClient::create(options);
        ASSERT_TRUE(client) << client.error().text;
        dispatcher.reset();
        broker = std::make_unique<Broker>(std::move(*client), std::string(test::dev_token),
                                          ServiceSettings{origin, "app.lumetra.test"});
        dispatcher = std::make_unique<Dispatcher>(*broker, app, workers);
    }

    // One request through the broker's client; with `stop_after`, the body is cut off once that many bytes
    // have arrived, as a feed no longer wanted is.
    Raw raw(const net::Request& request, std::size_t stop_after = 0) {
        Raw reply;
        net::Handlers handlers;
        handlers.on_head = [&](const net::ReplyHead& head) {
            reply.status = head.status;
            if (const std::string* protocol = head.find(test::served_over_header)) {
                reply.served_over = *protocol;
            }
            return net::Flow::proceed;
        };
        handlers.on_chunk = [&](std::string_view chunk) {
            reply.body.append(chunk);
            return stop_after > 0 && reply.body.size() >= stop_after ? net::Flow::stop : net::Flow::proceed;
        };
        reply.outcome = broker->client->send(request, handlers);
        return reply;
    }

    bool answered(const Raw& reply, net::Outcome outcome) const {
        return reply.outcome == outcome && reply.status == 200 && reply.served_over == expected_protocol;
    }
    static std::string describe(const Raw& reply) {
        return " (status " + std::to_string(reply.status) + " over " +
               (reply.served_over.empty() ? "an unnamed protocol" : reply.served_over) + ")";
    }
};

TEST_P(ClientLoad, ManyThreadsWithMixedCallsGetEveryReplyRight) {
    constexpr int threads = 12;
    constexpr int rounds = 21;
    constexpr int kinds = 7;
    // Seeds the list the replies are checked against, and the long reply every later read must match.
    auto seeded = run("snapshot");
    ASSERT_TRUE(seeded) << message_of(seeded);
    const std::size_t executions = parse_json(seeded->json)->size();
    auto long_reply = run("execution_reply", to_text(Json{{"id", long_reply_id}}));
    ASSERT_TRUE(long_reply) << message_of(long_reply);
    ASSERT_EQ((*parse_json(long_reply->json))["truncated"], true);

    std::atomic<int> wrong{0};
    std::vector<std::string> failures(threads);
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                std::string problem;
                switch ((t + round) % kinds) {
                    case 0: {
                        auto answer = test::call(*dispatcher, "snapshot");
                        if (!answer || !*answer || parse_json((*answer)->json)->size() != executions) {
                            problem = "snapshot";
                        }
                        break;
                    }
                    case 1: {
                        auto answer = test::call(*dispatcher, "business_reference");
                        if (!answer || !*answer || parse_json((*answer)->json)->size() != 5) {
                            problem = "business_reference";
                        }
                        break;
                    }
                    case 2: {
                        auto answer = test::call(*dispatcher, "business_tasks");
                        if (!answer || !*answer || (*parse_json((*answer)->json))["tasks"].size() != 4) {
                            problem = "business_tasks";
                        }
                        break;
                    }
                    case 3: {
                        auto answer = test::call(*dispatcher, "execution_reply", to_text(Json{{"id", long_reply_id}}));
                        if (!answer || !*answer || (*answer)->json != long_reply->json) {
                            problem = "execution_reply";
                        }
                        break;
                    }
                    case 4: {
                        net::Request request;
                        request.url = origin + "/__dev/health";
                        const Raw reply = raw(request);
                        if (!answered(reply, net::Outcome::complete) || reply.body != R"({"ok":true})") {
                            problem = "health" + describe(reply);
                        }
                        break;
                    }
                    case 5: {
                        net::Request request;
                        request.method = "POST";
                        request.url = origin + "/marketplace/api/v0/bundles/";
                        request.header("Content-Type", "application/json");
                        request.body = R"({"gpu_name":{"in":["RTX 5090"]},"limit":64})";
                        const Raw reply = raw(request);
                        const auto offers = parse_json(reply.body);
                        if (!answered(reply, net::Outcome::complete) || !offers || (*offers)["offers"].size() != 4 ||
                            (*offers)["offers"][0]["id"] != 31201840) {
                            problem = "marketplace search" + describe(reply);
                        }
                        break;
                    }
                    default: {
                        net::Request request;
                        request.url = origin + "/native/api/app-events";
                        request.header("Cookie", "lumetra_session=" + std::string(test::dev_token),
                                       net::Sensitivity::sensitive);
                        const Raw reply = raw(request, stream_opening.size());
                        if (!answered(reply, net::Outcome::stopped) || !reply.body.starts_with(stream_opening)) {
                            problem = "activity stream" + describe(reply);
                        }
                        break;
                    }
                }
                if (!problem.empty()) {
                    ++wrong;
                    failures[t] += problem + " in round " + std::to_string(round) + "; ";
                }
            }
        });
    }
    for (auto& thread : pool) {
        thread.join();
    }
    std::string all;
    for (const auto& f : failures) {
        all += f;
    }
    EXPECT_EQ(wrong.load(), 0) << all;
}

INSTANTIATE_TEST_SUITE_P(Routes, ClientLoad, ::testing::Values(Route::direct, Route::http2),
                         [](const ::testing::TestParamInfo<Route>& info) {
                             return info.param == Route::http2 ? "Http2ThroughNginx" : "Http1Direct";
                         });

}  // namespace
}  // namespace lumetra
