/*
 * Keeps the signed-in session and carries out HTTP calls under it. A call takes a SessionKey,
 * builds a request with get or post, and reads the bounded body through read_body, where
 * status_gate turns a refused status into the message returned. session_bytes then checks that the
 * key's generation is still current before session_json parses anything. Signing out raises the
 * generation, which is how replies still on their way are recognised as outdated.
 */
#include "broker/broker.h"

namespace lumetra {

Broker::Broker(std::unique_ptr<net::HttpClient> http, std::optional<std::string> token, ServiceSettings settings)
    : client(std::move(http)), settings_(std::move(settings)) {
    session_.lock()->token = std::move(token);
}

Result<SessionKey> Broker::current() {
    // The key holds a copy of the token, so callers can use it after the lock is released, even
    // once end_session has cleared the original.
    return with_session([](const Session& held) -> Result<SessionKey> {
        if (!held.token) {
            return fail(connect_workspace, FailureKind::signed_out);
        }
        return SessionKey{held.generation, *held.token};
    });
}

Result<std::uint64_t> Broker::end_session() {
    // Both locks are held for the whole change, so no other holder sees the new generation beside
    // the old token, lists or Governor connection.
    return with_session_and_governor(
        [](Session& held, std::optional<GovernorConnection>& governor) -> Result<std::uint64_t> {
            held.generation += 1;
            held.executions.clear();
            held.awaited.clear();
            held.token.reset();
            governor.reset();
            return held.generation;
        });
}

std::string session_cookie(std::string_view token) {
    std::string value(session_cookie_name);
    value += '=';
    value += token;
    return value;
}

net::Request Broker::get(std::string_view path, std::string_view token) const {
    net::Request request;
    request.url = settings_.origin;
    request.url += native_prefix;
    request.url += path;
    // Marked sensitive because the value carries the session token.
    request.header("Cookie", session_cookie(token), net::Sensitivity::sensitive);
    return request;
}

net::Request Broker::post(std::string_view path, std::string_view token, const Json& body) const {
    net::Request request;
    request.method = "POST";
    request.url = settings_.origin;
    request.url += native_prefix;
    request.url += path;
    request.header("Origin", settings_.origin);
    request.header("Cookie", session_cookie(token), net::Sensitivity::sensitive);
    request.header("X-Telemetry-Action", std::string(telemetry_action));
    request.header("Content-Type", "application/json");
    request.body = to_text(body);
    return request;
}

Result<void> still_current(Broker& broker, std::uint64_t generation, std::string_view changed) {
    // The lock is released again when current returns, so success describes that moment only; code
    // that goes on to store something in the session needs while_current.
    auto now = broker.current();
    if (!now) {
        return fail(std::move(now).error());
    }
    // If a call began under generation 4 and end_session made it 5, the check above reports the
    // missing token first; this one answers once a new token is held under a later generation.
    if (now->generation != generation) {
        return fail(changed, FailureKind::changed);
    }
    return {};
}

Result<Buffer> session_bytes(Broker& broker, const SessionKey& key, const net::Request& request, std::size_t limit,
                             std::string_view unreachable, std::string_view changed) {
    auto body = broker.bytes(request, limit, unreachable);
    if (!body) {
        return fail(std::move(body).error());
    }
    // Checked after the read, since the session can end while the reply is awaited. A failed read
    // returns its own error above, without this check.
    if (auto same = still_current(broker, key.generation, changed); !same) {
        return fail(std::move(same).error());
    }
    return std::move(*body);
}

Result<Json> session_json(Broker& broker, const SessionKey& key, const net::Request& request, std::size_t limit,
                          const SessionReadTexts& texts) {
    auto body = session_bytes(broker, key, request, limit, texts.unreachable, texts.changed);
    if (!body) {
        return fail(std::move(body).error());
    }
    auto document = parse_json(*body);
    if (!document) {
        return fail(texts.invalid);
    }
    return std::move(*document);
}

Result<Json> session_read(Broker& broker, const SessionKey& key, std::string_view path, std::size_t limit,
                          const SessionReadTexts& texts) {
    return session_json(broker, key, broker.get(path, key.token), limit, texts);
}

Result<Json> session_write(Broker& broker, const SessionKey& key, std::string_view path, const Json& body,
                           std::size_t limit, const SessionReadTexts& texts) {
    return session_json(broker, key, broker.post(path, key.token, body), limit, texts);
}

Result<void> checked_status(std::uint16_t status) {
    switch (status) {
        case 200:
            return {};
        case 401:
            return fail(session_expired, FailureKind::session_expired);
        case 403:
            return fail(session_forbidden, FailureKind::session_forbidden);
        default:
            return fail("Lumetra returned HTTP " + std::to_string(status) + ".", FailureKind::service);
    }
}

std::function<net::Flow(const net::ReplyHead&)> status_gate(std::optional<Message>& failure) {
    return status_gate(failure, &checked_status);
}

std::function<net::Flow(const net::ReplyHead&)> status_gate(std::optional<Message>& failure, StatusRule rule) {
    // The handler keeps a reference to the caller's optional, which must outlive it; the rule is a
    // plain function pointer and is copied.
    return [&failure, rule](const net::ReplyHead& head) {
        if (auto ok = rule(head.status); !ok) {
            failure = std::move(ok).error();
            return net::Flow::stop;  // the body of a refused reply is never read
        }
        return net::Flow::proceed;
    };
}

Result<Buffer> Broker::bytes(const net::Request& request, std::size_t limit, std::string_view unreachable) const {
    return read_body(*client, request, limit, unreachable, &checked_status);
}

Result<Buffer> read_body(const net::HttpClient& client, const net::Request& request, std::size_t limit,
                         std::string_view unreachable, StatusRule rule) {
    std::optional<Message> refusal;
    net::BoundedReply read = net::read_bounded(client, request, limit, status_gate(refusal, rule));
    switch (read.outcome) {
        case net::Outcome::complete:
            return std::move(read.body);
        case net::Outcome::stopped:
            // Two things can stop the read. Oversize is tested first because the status had then
            // passed and refusal is empty; otherwise the gate stopped it and has filled refusal,
            // so it can be dereferenced.
            if (read.oversize) {
                return fail(reader_limit_exceeded, FailureKind::service);
            }
            return fail(std::move(*refusal));
        case net::Outcome::no_reply:
            return fail(unreachable, FailureKind::network);
        case net::Outcome::interrupted:
            break;
    }
    return fail(connection_interrupted, FailureKind::network);
}

}  // namespace lumetra
