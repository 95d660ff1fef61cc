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
inline constexpr std::string_view vellmar_unavailable = "Vellmar connection unavailable.";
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

// The one shared state object. Its locks are taken here only, always in the order session_switch, session,
// governor_connection, and only session_switch is ever held across a wait for the network, the web views or the
// Secret Service (whose unlock prompt may wait for the user): the main thread takes the session lock.
class Broker {
public:
    Broker(std::unique_ptr<net::HttpClient> http, std::optional<std::string> token, ServiceSettings settings);

    std::unique_ptr<net::HttpClient> client;
    // Held by a session change from its first look at the session to its last, so changes never interleave.
    std::mutex session_switch;
    std::atomic<std::uint64_t> crew_stream_generation{0};

    const std::string& origin() const { return settings_.origin; }
    const std::string& bundle_id() const { return settings_.bundle_id; }
    const ServiceSettings& settings() const { return settings_; }

    // The current generation and a copy of the token, or why there is none.
    Result<SessionKey> current();

    // Runs `use` on the session under its lock. Fails without running it when an earlier holder failed while
    // holding the lock.
    template <class Use>
    auto with_session(Use&& use) -> decltype(use(std::declval<Session&>()));

    // Runs `use` on the session and the remembered Vellmar connection, both locked.
    template <class Use>
    auto with_session_and_governor(Use&& use)
        -> decltype(use(std::declval<Session&>(), std::declval<std::optional<GovernorConnection>&>()));

    // Runs `use` on the remembered Vellmar connection under its lock.
    template <class Use>
    auto with_governor(Use&& use) -> decltype(use(std::declval<std::optional<GovernorConnection>&>()));

    // Runs `use` on the session only while it is still the session of `key`, else fails with `changed`: what was
    // read for another sign-in is never stored.
    template <class Use>
    auto while_current(const SessionKey& key, std::string_view changed, Use&& use)
        -> decltype(use(std::declval<Session&>()));

    // Runs `read` on the cached executions only while the session is still the one of `key`: otherwise the
    // message of `current`, or `changed`. A list cached for another sign-in is never read.
    template <class Read>
    auto with_executions(const SessionKey& key, std::string_view changed, Read&& read)
        -> decltype(read(std::declval<const ExecutionList&>()));

    // Ends the current session: a new generation with no token, no executions and no Vellmar connection, so a
    // reply still on its way for the old one is recognised and dropped. Returns the new generation.
    Result<std::uint64_t> end_session();

    // A GET of the service's native interface under the session cookie; the caller adds the rest.
    net::Request get(std::string_view path, std::string_view token) const;

    // A POST of a JSON body to the service's native interface, with the headers of every write call.
    net::Request post(std::string_view path, std::string_view token, const Json& body) const;

    // Sends the request and reads the whole body under `limit` bytes, after the status rule.
    Result<Buffer> bytes(const net::Request& request, std::size_t limit, std::string_view unreachable) const;

    // The service read of the user's executions alone; the cached list is neither read nor changed.
    Result<ExecutionList> snapshot(std::string_view token) const;

private:
    // Tests hold the locks themselves: to poison one, or to keep one held while a call runs.
    friend struct BrokerLocks;

    ServiceSettings settings_;
    Guarded<Session> session_;
    Guarded<std::optional<GovernorConnection>> governor_connection_;
};

template <class Use>
auto Broker::with_session(Use&& use) -> decltype(use(std::declval<Session&>())) {
    auto held = session_.lock();
    if (held.poisoned()) {
        return fail(std::string(connection_state_unavailable));
    }
    return use(*held);
}

template <class Use>
auto Broker::with_session_and_governor(Use&& use)
    -> decltype(use(std::declval<Session&>(), std::declval<std::optional<GovernorConnection>&>())) {
    auto held = session_.lock();
    if (held.poisoned()) {
        return fail(std::string(connection_state_unavailable));
    }
    auto governor = governor_connection_.lock();
    if (governor.poisoned()) {
        return fail(std::string(vellmar_unavailable));
    }
    return use(*held, *governor);
}

template <class Use>
auto Broker::with_governor(Use&& use) -> decltype(use(std::declval<std::optional<GovernorConnection>&>())) {
    auto governor = governor_connection_.lock();
    if (governor.poisoned()) {
        return fail(std::string(vellmar_unavailable));
    }
    return use(*governor);
}

template <class Use>
auto Broker::while_current(const SessionKey& key, std::string_view changed, Use&& use)
    -> decltype(use(std::declval<Session&>())) {
    return with_session([&](Session& held) -> decltype(use(std::declval<Session&>())) {
        if (held.generation != key.generation) {
            return fail(changed, FailureKind::changed);
        }
        return use(held);
    });
}

template <class Read>
auto Broker::with_executions(const SessionKey& key, std::string_view changed, Read&& read)
    -> decltype(read(std::declval<const ExecutionList&>())) {
    using Answered = decltype(read(std::declval<const ExecutionList&>()));
    return with_session([&](const Session& held) -> Answered {
        if (!held.token) {
            return fail(connect_workspace, FailureKind::signed_out);
        }
        if (held.generation != key.generation) {
            return fail(changed, FailureKind::changed);
        }
        return read(held.executions);
    });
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

// Reads the request's body under `limit` bytes, unless the session of `key` ended or changed while the reply
// came: what was read for another session is dropped before it is looked at.
Result<Buffer> session_bytes(Broker& broker, const SessionKey& key, const net::Request& request, std::size_t limit,
                             std::string_view unreachable, std::string_view changed);

// As `session_bytes`, and parsed as JSON.
Result<Json> session_json(Broker& broker, const SessionKey& key, const net::Request& request, std::size_t limit,
                          const SessionReadTexts& texts);

// A read of the service's native interface under the session: a GET of `path`, as `session_json`.
Result<Json> session_read(Broker& broker, const SessionKey& key, std::string_view path, std::size_t limit,
                          const SessionReadTexts& texts);

// A write to the service's native interface under the session: a POST of `body` to `path`, its answer read as
// `session_json`.
Result<Json> session_write(Broker& broker, const SessionKey& key, std::string_view path, const Json& body,
                           std::size_t limit, const SessionReadTexts& texts);

// A reply-head handler that applies the status rule and keeps its message in `failure`.
std::function<net::Flow(const net::ReplyHead&)> status_gate(std::optional<Message>& failure);
std::function<net::Flow(const net::ReplyHead&)> status_gate(std::optional<Message>& failure, StatusRule rule);

}  // namespace lumetra
