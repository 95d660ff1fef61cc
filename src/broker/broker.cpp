#include "broker/broker.h"

namespace lumetra {

Broker::Broker(std::unique_ptr<net::HttpClient> http, std::optional<std::string> token, ServiceSettings settings)
    : client(std::move(http)), settings_(std::move(settings)) {
    session.lock()->token = std::move(token);
}

Result<SessionKey> Broker::current() {
    auto held = session.lock();
    if (held.poisoned()) {
        return fail(std::string(connection_state_unavailable));
    }
    if (!held->token) {
        return fail(connect_workspace, FailureKind::signed_out);
    }
    return SessionKey{held->generation, *held->token};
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
    auto now = broker.current();
    if (!now) {
        return fail(std::move(now).error());
    }
    if (now->generation != generation) {
        return fail(changed, FailureKind::changed);
    }
    return {};
}

Result<Json> session_json(Broker& broker, const SessionKey& key, const net::Request& request, std::size_t limit,
                          const SessionReadTexts& texts) {
    auto body = broker.bytes(request, limit, texts.unreachable);
    if (!body) {
        return fail(std::move(body).error());
    }
    if (auto same = still_current(broker, key.generation, texts.changed); !same) {
        return fail(std::move(same).error());
    }
    auto document = parse_json(*body);
    if (!document) {
        return fail(texts.invalid);
    }
    return std::move(*document);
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
    Buffer body;
    std::optional<Message> refusal;
    net::Handlers handlers;
    handlers.on_head = status_gate(refusal, rule);
    handlers.on_chunk = [&](std::string_view chunk) {
        if (chunk.size() > limit - body.size()) {
            refusal = Message(std::string(reader_limit_exceeded), FailureKind::service);
            return net::Flow::stop;
        }
        body.append(chunk);
        return net::Flow::proceed;
    };
    switch (client.send(request, handlers)) {
        case net::Outcome::complete:
            return body;
        case net::Outcome::stopped:
            return fail(std::move(*refusal));
        case net::Outcome::no_reply:
            return fail(unreachable, FailureKind::network);
        case net::Outcome::interrupted:
            break;
    }
    return fail(connection_interrupted, FailureKind::network);
}

}  // namespace lumetra
