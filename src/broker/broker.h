#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "broker/guarded.h"
#include "broker/session.h"
#include "common/buffer.h"
#include "common/build_settings.h"
#include "common/json.h"
#include "common/result.h"
#include "net/http_client.h"

namespace lumetra {

inline constexpr std::string_view connection_state_unavailable = "Connection state unavailable.";
inline constexpr std::string_view connect_workspace = "Connect your Lumetra workspace.";
inline constexpr std::string_view session_expired = "Lumetra session expired. Connect again.";
inline constexpr std::string_view session_forbidden = "This session cannot read the Lumetra workspace.";
inline constexpr std::string_view reader_limit_exceeded = "Lumetra response exceeded the reader limit.";
inline constexpr std::string_view connection_interrupted = "Lumetra connection interrupted.";
inline constexpr std::string_view connection_changed = "Connection changed.";

inline constexpr std::string_view session_cookie_name = "lumetra_session";
inline constexpr std::string_view native_prefix = "/native";
// What every write call tells the service about itself.
inline constexpr std::string_view telemetry_action = "draft";

struct GovernorConnection {
    std::string origin;
    std::string account;
    std::string access_token;
};

// Values fixed at build time; tests substitute their own service.
struct ServiceSettings {
    std::string origin;  // scheme, host and port; no path, no trailing "/"
    std::string bundle_id;
    // Services outside Lumetra: the two Governor model endpoints and the GPU marketplace search.
    std::string governor_original_route = build::governor_original_route;
    std::string governor_concept_route = build::governor_concept_route;
    std::string marketplace_endpoint = build::marketplace_endpoint;
};

// The one shared state object. Locks are always taken in the order session_switch, session,
// governor_connection, and only session_switch is ever held across a wait for the network, the web views or the
// Secret Service (whose unlock prompt may wait for the user): the main thread takes the session lock.
class Broker {
public:
    Broker(std::unique_ptr<net::HttpClient> http, std::optional<std::string> token, ServiceSettings settings);

    std::unique_ptr<net::HttpClient> client;
    Guarded<Session> session;
    std::mutex session_switch;
    std::atomic<std::uint64_t> crew_stream_generation{0};
    Guarded<std::optional<GovernorConnection>> governor_connection;

    const std::string& origin() const { return settings_.origin; }
    const std::string& bundle_id() const { return settings_.bundle_id; }
    const ServiceSettings& settings() const { return settings_; }

    // The current generation and a copy of the token, or why there is none.
    Result<SessionKey> current();

    // Runs `read` on the cached executions under the session lock, only while the session is still the one of
    // `key`: otherwise the message of `current`, or `changed`. A list cached for another sign-in is never read.
    template <class Read>
    auto with_executions(const SessionKey& key, std::string_view changed, Read&& read)
        -> decltype(read(std::declval<const ExecutionList&>()));

    // A GET of the service's native interface under the session cookie; the caller adds the rest.
    net::Request get(std::string_view path, std::string_view token) const;

    // A POST of a JSON body to the service's native interface, with the headers of every write call.
    net::Request post(std::string_view path, std::string_view token, const Json& body) const;

    // Sends the request and reads the whole body under `limit` bytes, after the status rule.
    Result<Buffer> bytes(const net::Request& request, std::size_t limit, std::string_view unreachable) const;

    // The service read of the user's executions alone; the cached list is neither read nor changed.
    Result<ExecutionList> snapshot(std::string_view token) const;

private:
    ServiceSettings settings_;
};

template <class Read>
auto Broker::with_executions(const SessionKey& key, std::string_view changed, Read&& read)
    -> decltype(read(std::declval<const ExecutionList&>())) {
    auto held = session.lock();
    if (held.poisoned()) {
        return fail(std::string(connection_state_unavailable));
    }
    if (!held->token) {
        return fail(connect_workspace, FailureKind::signed_out);
    }
    if (held->generation != key.generation) {
        return fail(changed, FailureKind::changed);
    }
    return read(held->executions);
}

// The cookie header value for a session token.
std::string session_cookie(std::string_view token);

// Only 200 succeeds.
Result<void> checked_status(std::uint16_t status);

// The status rule of a call: success, or the message the call fails with.
using StatusRule = Result<void> (*)(std::uint16_t status);

// The bounded body read under any status rule; `Broker::bytes` is this with `checked_status`.
Result<Buffer> read_body(const net::HttpClient& client, const net::Request& request, std::size_t limit,
                         std::string_view unreachable, StatusRule rule);

// Succeeds when the session of `generation` is still the current one; otherwise the message of
// `Broker::current`, or `changed` when the session was replaced in between.
Result<void> still_current(Broker& broker, std::uint64_t generation, std::string_view changed);

// The sentences of a JSON read under the session: no reply, the session changed meanwhile, a body that is no JSON.
struct SessionReadTexts {
    std::string_view unreachable;
    std::string_view changed;
    std::string_view invalid;
};

// Reads the request's body under `limit` bytes and parses it, unless the session of `key` ended or changed while
// the reply came: what was read for another session is dropped before it is looked at.
Result<Json> session_json(Broker& broker, const SessionKey& key, const net::Request& request, std::size_t limit,
                          const SessionReadTexts& texts);

// A reply-head handler that applies the status rule and keeps its message in `failure`.
std::function<net::Flow(const net::ReplyHead&)> status_gate(std::optional<Message>& failure);
std::function<net::Flow(const net::ReplyHead&)> status_gate(std::optional<Message>& failure, StatusRule rule);

}  // namespace lumetra
