#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/buffer.h"
#include "common/result.h"

namespace lumetra::net {

enum class Sensitivity { plain, sensitive };

struct Header {
    std::string name;
    std::string value;
    // Sensitive values (cookies, bearer tokens) are never written to any log or error text.
    Sensitivity sensitivity = Sensitivity::plain;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;
    // Replaces the client-wide total limit for this request only.
    std::optional<std::chrono::milliseconds> total_limit;
    // A body that brings no byte for this long has failed (a half-open connection after suspend or a network
    // change); for long streams, whose total limit is far away.
    std::optional<std::chrono::seconds> idle_limit;

    Request& header(std::string name, std::string value, Sensitivity sensitivity = Sensitivity::plain);
};

struct ReplyHead {
    std::uint16_t status = 0;
    // Names lower-cased, in arrival order.
    std::vector<std::pair<std::string, std::string>> headers;

    const std::string* find(std::string_view lower_name) const;
};

enum class Flow { proceed, stop };

// How a request ended. `no_reply` means no final reply head arrived (name resolution, connect, TLS, a time
// limit before the head); `interrupted` means the head arrived and the body failed part-way.
enum class Outcome { complete, stopped, no_reply, interrupted };

struct Handlers {
    std::function<Flow(const ReplyHead&)> on_head;
    std::function<Flow(std::string_view chunk)> on_chunk;
    // Asked at least once a second while the transfer runs, also while no data arrives; stop ends the
    // transfer. Lets a long stream notice that it is no longer wanted without waiting for the next chunk.
    std::function<Flow()> on_idle;
};

struct ClientOptions {
    std::chrono::milliseconds connect_limit{5000};
    std::chrono::milliseconds total_limit{18000};
    // PEM file added to the platform trust store; empty for platform trust only.
    std::string extra_ca_file;
};

// One client for the whole process: its connections, DNS cache and TLS sessions are shared by every caller,
// from any thread. Redirects are never followed and no header is added beyond what the request carries.
class HttpClient {
public:
    static Result<std::unique_ptr<HttpClient>> create(ClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Blocks the calling thread until the request ends. Chunks are delivered as the network hands them over.
    Outcome send(const Request& request, const Handlers& handlers) const;

    struct Impl;

private:
    explicit HttpClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A reply read whole, up to a limit.
struct BoundedReply {
    Outcome outcome = Outcome::no_reply;
    std::optional<std::uint16_t> status;  // once a head arrived
    bool oversize = false;                // the body passed the limit, and the read stopped there
    Buffer body;
};

// Sends the request and keeps the body while `on_head` lets it proceed and it stays within `limit` bytes.
BoundedReply read_bounded(const HttpClient& client, const Request& request, std::size_t limit,
                          const std::function<Flow(const ReplyHead&)>& on_head);

}  // namespace lumetra::net
