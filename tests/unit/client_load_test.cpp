// Many threads issuing mixed calls at once through one HTTPS client; run under the sanitizers, this is where
// sharing state between concurrent transfers would show.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/fixture.h"

namespace lumetra {
namespace {

using test::message_of;

class ClientLoad : public test::BrokerFixture {};

TEST_F(ClientLoad, ManyThreadsWithMixedCallsGetEveryReplyRight) {
    constexpr int threads = 12;
    constexpr int rounds = 20;
    // Seeds the list the replies and downloads are checked against.
    auto seeded = run("snapshot");
    ASSERT_TRUE(seeded) << message_of(seeded);
    const std::size_t executions = parse_json(seeded->json)->size();

    std::atomic<int> wrong{0};
    std::vector<std::string> failures(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int round = 0; round < rounds; ++round) {
                std::string problem;
                switch ((t + round) % 4) {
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
                    default: {
                        net::Request request;
                        request.url = service.origin() + "/__dev/health";
                        std::string body;
                        net::Handlers handlers;
                        handlers.on_chunk = [&](std::string_view chunk) {
                            body.append(chunk);
                            return net::Flow::proceed;
                        };
                        if (broker->client->send(request, handlers) != net::Outcome::complete ||
                            body != R"({"ok":true})") {
                            problem = "health";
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

}  // namespace
}  // namespace lumetra
