#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "broker/broker.h"
#include "common/json.h"
#include "net/http_client.h"
#include "support/samples.h"

namespace lumetra::test {

// The development service, started once per test process on a free port and stopped at exit.
class DevService {
public:
    static DevService& shared();
    ~DevService();

    const std::string& origin() const { return origin_; }
    net::HttpClient& client() { return *client_; }

    // Control interface of the service.
    void reset();
    Json requests();
    void clear_requests();
    void fault(const Json& override_spec);
    // Lets replies held by a fault's "holdHead" gate of this name go on.
    void open_gate(std::string_view name);
    // Pushes lines and/or an end to open streams; how many streams got them.
    int events(const Json& spec);
    void sessions(const Json& spec);
    void put_data(std::string_view name, std::string_view body);

    // Waits until `count` requests for `path` have arrived; fails saying what it awaited.
    [[nodiscard]] ::testing::AssertionResult wait_for_requests(std::string_view path, int count = 1);
    // Waits until `count` streams of `path` opened after `mark` are open.
    [[nodiscard]] ::testing::AssertionResult wait_for_streams(std::string_view path, int count = 1,
                                                              std::uint64_t mark = 0);
    // Waits until no stream of `path` opened after `mark` is open any more.
    [[nodiscard]] ::testing::AssertionResult wait_for_streams_closed(std::string_view path, std::uint64_t mark);
    // The newest stream opened so far: streams opened after it are the ones a test's own calls open.
    std::uint64_t stream_mark();

    // Requests of the log whose path starts with `prefix`.
    std::size_t count_requests(std::string_view prefix);

    // A broker talking to this service with the given session.
    std::unique_ptr<Broker> broker(std::optional<std::string> token = std::string(dev_token));

private:
    DevService();
    Json control(std::string_view method, std::string_view path, std::string_view body);

    int pid_ = -1;
    std::string origin_;
    std::unique_ptr<net::HttpClient> client_;
};

net::ClientOptions dev_client_options();

}  // namespace lumetra::test
