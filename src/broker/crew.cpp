/*
 * Serves the crew rooms: listing them, reading a room's history, sending or verifying a message,
 * and following a room's change stream. Requests go out under the caller's SessionKey, and an
 * answer about one room counts only if it names the same agent and native session. An accepted
 * delivery is remembered in the session through await_reply; awaited_replies, answered and
 * reply_arrived are the pieces for finding its answer and forgetting it again. Event streams share
 * one counter in the broker, and raising it ends the older stream.
 */
#include "broker/crew.h"

#include <algorithm>
#include <optional>
#include <string>

#include "broker/application.h"
#include "broker/broker.h"
#include "broker/line_stream.h"
#include "broker/replies.h"
#include "broker/snapshot.h"
#include "common/text.h"

namespace lumetra {

namespace {

constexpr std::string_view event_prefix = "data: ";

bool room_identity(std::string_view agent, std::string_view session) {
    return agent_identity(agent) && uuid_key(session);
}

// An unknown or missing state is refused rather than passed on, so the page sees one of three
// words. "accepted" with the acknowledgement of another request counts as unknown.
bool known_state(const Json& reply, std::string_view request_id) {
    const Json* state = member(reply, "state");
    if (state == nullptr || !state->is_string()) {
        return false;
    }
    const auto& text = state->get_ref<const std::string&>();
    if (text == "uncertain" || text == "rejected") {
        return true;
    }
    // Accepted counts only when the service acknowledges this very request.
    return text == "accepted" && has_string(reply, "acknowledgementId", request_id);
}

}  // namespace

bool agent_identity(std::string_view agent) {
    // Spelled out because std::isalnum depends on the locale and is undefined for negative char
    // values, which UTF-8 bytes can be.
    const auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    // room_events_request puts the agent into a query string unescaped, so widening this alphabet,
    // for instance by '&' or '%', would break that address. "a-1" passes; "-a1" fails on its first
    // character.
    return !agent.empty() && agent.size() <= agent_id_max_bytes && alnum(agent.front()) && only_alnum_and(agent, "-_");
}

bool matches_room(const Json& reply, std::string_view agent, std::string_view session) {
    const Json* binding = member(reply, "binding");
    return binding != nullptr && binding->is_object() && has_string(*binding, "agentId", agent) &&
           has_string(*binding, "nativeSessionId", session);
}

Result<bool> crew_event_line(std::string_view line, std::string_view agent, std::string_view session) {
    // Blank lines, comment lines and other stream fields end here as false, which keeps the stream
    // going. Only a line with the prefix can produce an error.
    if (!line.starts_with(event_prefix)) {
        return false;
    }
    const auto event = parse_json(line.substr(event_prefix.size()));
    if (!event) {
        return fail(std::string(crew_event_invalid));
    }
    // An event for another room is an error, not a line to skip: room_events_stream passes the
    // failure on and the stream ends.
    if (!has_string(*event, "schema", crew_changed_schema) || !has_string(*event, "agentId", agent) ||
        !has_string(*event, "nativeSessionId", session)) {
        return fail(std::string(crew_event_elsewhere));
    }
    return true;
}

// A reply read for one sign-in is never handed to another.
Result<Json> room_call(Broker& broker, const SessionKey& key, const Json& body, std::size_t limit) {
    net::Request request = broker.post(owner_chat_path, key.token, body);
    request.total_limit = room_call_limit;
    return session_json(broker, key, request, limit, {room_interrupted, workspace_changed, room_reply_invalid});
}

Result<Json> room_history(Broker& broker, const SessionKey& key, const std::string& agent, const std::string& session) {
    auto history = room_call(broker, key, {{"action", "history"}, {"agentId", agent}, {"nativeSessionId", session}},
                             history_limit);
    if (!history) {
        return history;
    }
    const Json* items = member(*history, "items");
    // The schema and the binding are tested before the items are used, so a well-formed history of
    // a different room is refused as well.
    if (!has_string(*history, "schema", crew_history_schema) || !matches_room(*history, agent, session) ||
        items == nullptr || !items->is_array()) {
        return fail(std::string(history_mismatch));
    }
    // `items` points into `history`, which dies with this call, so the array is copied out.
    return *items;
}

net::Request room_events_request(const Broker& broker, std::string_view token, std::string_view agent,
                                 std::string_view session) {
    // Both identities passed their rules, so they go into the address as they are.
    net::Request request = broker.get(
        std::string(owner_chat_path) + "?agentId=" + std::string(agent) + "&nativeSessionId=" + std::string(session),
        token);
    request.header("Accept", std::string(event_stream_type));
    // Two separate limits apply: a whole day for the stream in total, but only 90 seconds of
    // silence. With a relay line due every 15 seconds, about six in a row must fail to arrive
    // before the idle limit is reached.
    request.total_limit = crew_stream_limit;
    request.idle_limit = crew_stream_idle_limit;
    return request;
}

LineStream room_events_stream(const SessionKey& key, std::string agent, std::string session,
                              std::function<net::Flow()> changed) {
    LineStream stream;
    stream.line_limit = crew_line_limit;
    stream.line_feed = LineReader::LineFeed::not_counted;
    stream.line_too_long = Message(std::string(crew_event_too_long));
    stream.head_check = [](const net::ReplyHead& head) -> Result<void> {
        if (auto ok = checked_status(head.status); !ok) {
            return ok;
        }
        const std::string* type = head.find("content-type");
        // The comparison is exact, so a type with parameters, such as "text/event-stream;
        // charset=utf-8", is refused too.
        if (type == nullptr || *type != event_stream_type) {
            return fail(std::string(crew_stream_unavailable));
        }
        return {};
    };
    stream.session = key;
    // The identities and the callback are moved into the closure because it runs after this
    // function has returned; references to the parameters would dangle.
    stream.on_line = [agent = std::move(agent), session = std::move(session),
                      changed = std::move(changed)](std::string_view line) -> Result<net::Flow> {
        // Relies on each line arriving with its line feed: removing a suffix from an empty view is
        // undefined.
        line.remove_suffix(1);  // the line feed
        auto event = crew_event_line(line, agent, session);
        if (!event) {
            return fail(std::move(event).error());
        }
        if (!*event) {
            return net::Flow::proceed;
        }
        return changed();
    };
    return stream;
}

namespace {

// Who wrote a history item, as the page tells them apart.
bool user_item(const Json& item) {
    // A textual role settles the matter alone; `mine` is consulted only when there is none. An
    // item with role "agent" and mine true is therefore not the user's.
    if (const Json* role = member(item, "role"); role != nullptr && role->is_string()) {
        return role->get_ref<const std::string&>() == "user";
    }
    const Json* mine = member(item, "mine");
    return mine != nullptr && mine->is_boolean() && mine->get<bool>();
}

double created_at(const Json& item) {
    const Json* at = member(item, "created_at");
    // An item without a numeric time counts as 0.0 and so sorts ahead of items with a positive
    // time.
    return at != nullptr && at->is_number() ? at->get<double>() : 0.0;
}

// The identity an item of the user's was sent under, in lower case.
std::string sending_identity(const Json& item) {
    // "request_id" takes precedence over "id", which is read only when the first is missing or not
    // a string.
    for (const char* name : {"request_id", "id"}) {
        if (const Json* id = member(item, name); id != nullptr && id->is_string()) {
            std::string identity = id->get<std::string>();
            std::ranges::transform(identity, identity.begin(),
                                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
            return identity;
        }
    }
    return {};
}

}  // namespace

bool answered(const Json& items, std::string_view request_id) {
    if (!items.is_array()) {
        return false;
    }
    // Sorting pointers leaves the caller's items untouched and uncopied; they stay valid because
    // `items` is not changed here.
    std::vector<const Json*> listed;
    for (const Json& item : items) {
        if (item.is_object()) {
            listed.push_back(&item);
        }
    }
    // The sort must be stable so that items with equal times keep the order of the reply. If the
    // user's request has time 5, an agent item at 7 answers it, while one at 3 comes first and is
    // passed over.
    std::ranges::stable_sort(listed, {}, [](const Json* item) { return created_at(*item); });
    bool sent = false;
    for (const Json* item : listed) {
        if (user_item(*item)) {
            // Once set, `sent` stays set, so later messages of the user between the request and
            // the answer do not matter. The item's identity is in lower case and `request_id` is
            // compared as given, so it must be in lower case to match.
            sent = sent || sending_identity(*item) == request_id;
        } else if (sent) {
            return true;
        }
    }
    return false;
}

std::string room_name(const Json& rooms, std::string_view agent, std::string_view session) {
    if (!rooms.is_array()) {
        return {};
    }
    for (const Json& room : rooms) {
        const Json* name = member(room, "name");
        if (room.is_object() && has_string(room, "agentId", agent) && has_string(room, "nativeSessionId", session) &&
            name != nullptr && name->is_string()) {
            return name->get<std::string>();
        }
    }
    return {};
}

// Hands out a copy, so a caller can walk the list while reply_arrived removes entries from the
// session's own.
Result<std::vector<AwaitedReply>> awaited_replies(Broker& broker, const SessionKey& key) {
    return broker.while_current(key, workspace_changed,
                                [](Session& held) -> Result<std::vector<AwaitedReply>> { return held.awaited; });
}

void reply_arrived(Broker& broker, const SessionKey& key, std::string_view request_id) {
    (void)broker.while_current(key, workspace_changed, [&](Session& held) -> Result<void> {
        std::erase_if(held.awaited, [&](const AwaitedReply& one) { return one.request_id == request_id; });
        return {};
    });
}

void await_reply(Broker& broker, const SessionKey& key, AwaitedReply awaited) {
    // A session that changed meanwhile waits for nothing of the old one.
    (void)broker.while_current(key, workspace_changed, [&](Session& held) -> Result<void> {
        // Verifying a delivery that is already remembered reports "accepted" again, so without
        // this test one request could fill several places.
        if (std::ranges::any_of(held.awaited,
                                [&](const AwaitedReply& one) { return one.request_id == awaited.request_id; })) {
            return {};
        }
        // New entries go to the back, so the front is the oldest. With 16 held, the first is
        // dropped and the newcomer becomes the sixteenth.
        if (held.awaited.size() == awaited_replies_limit) {
            held.awaited.erase(held.awaited.begin());
        }
        held.awaited.push_back(std::move(awaited));
        return {};
    });
}

Answer crew_rooms(CommandContext& context) {
    auto roster = room_call(context.broker, context.key(), {{"action", "rooms"}}, rooms_limit);
    if (!roster) {
        return fail(std::move(roster).error());
    }
    const Json* rooms = member(*roster, "rooms");
    if (!has_string(*roster, "schema", crew_rooms_schema) || rooms == nullptr || !rooms->is_array()) {
        return fail(std::string(roster_unavailable));
    }
    return reply(*rooms);
}

Result<void> check_room(const Arguments& args) {
    if (!room_identity(args.string("agent"), args.string("session"))) {
        return fail(std::string(crew_session_invalid));
    }
    return {};
}

Result<void> check_delivery(const Arguments& args) {
    if (!room_identity(args.string("agent"), args.string("session")) || !uuid_key(args.string("requestId"))) {
        return fail(std::string(delivery_identity_invalid));
    }
    // Both sizes are needed: 10,000 two-byte characters make 20,000 bytes and fail the byte limit,
    // while 10,001 ASCII letters fit in the bytes but fail the character limit. A missing message
    // passes, since it means a verification.
    if (const auto message = args.optional_string("message");
        message &&
        (is_blank(*message) || message->size() > message_max_bytes || scalar_count(*message) > message_max_chars)) {
        return fail(std::string(message_invalid));
    }
    return {};
}

Answer crew_history(CommandContext& context) {
    const std::string& agent = context.args.string("agent");
    const std::string& session = context.args.string("session");
    // Called before the request, so the application learns of the opened room even when reading
    // its history fails.
    context.app.room_opened(agent, session);
    auto items = room_history(context.broker, context.key(), agent, session);
    if (!items) {
        return fail(std::move(items).error());
    }
    return reply(*items);
}

Answer crew_delivery(CommandContext& context) {
    const std::string& agent = context.args.string("agent");
    const std::string& session = context.args.string("session");
    const std::string& request_id = context.args.string("requestId");
    // The body starts as a verification and becomes a send only if there is a message. Both carry
    // the same request identity, which is what lets the page ask later about a delivery left
    // uncertain.
    Json body = {{"action", "verify"}, {"agentId", agent}, {"nativeSessionId", session}, {"requestId", request_id}};
    if (const auto message = context.args.optional_string("message")) {
        body["action"] = "send";
        body["text"] = *message;
    }
    auto outcome = room_call(context.broker, context.key(), body, delivery_limit);
    if (!outcome) {
        return fail(std::move(outcome).error());
    }
    // Any mismatch is reported as unconfirmed, not as failed, because the message may have reached
    // the room although this reply cannot prove it.
    if (!has_string(*outcome, "schema", crew_send_schema) || !matches_room(*outcome, agent, session) ||
        !has_string(*outcome, "requestId", request_id) || !known_state(*outcome, request_id)) {
        return fail(std::string(delivery_unconfirmed));
    }
    // Only an accepted message is waited for. An uncertain one joins the list if a later
    // verification reports it accepted. The entry is stored before the application is told, so it
    // is there when the application looks.
    if (has_string(*outcome, "state", "accepted")) {
        await_reply(context.broker, context.key(), {agent, session, request_id});
        context.app.reply_awaited();
    }
    return reply(outcome->at("state"));
}

Answer crew_events(CommandContext& context) {
    Broker& broker = context.broker;
    const SessionKey& key = context.key();
    const std::string& agent = context.args.string("agent");
    const std::string& session = context.args.string("session");
    const auto change = context.args.channel("change");
    // Relaxed: the counter only says which stream is newest and publishes no other data.
    const std::uint64_t ticket = broker.crew_stream_generation.fetch_add(1, std::memory_order_relaxed) + 1;
    // If the counter stood at 4, this stream holds ticket 5; the next crew_events or
    // stop_crew_events makes it 6 and this returns true.
    const auto superseded = [&] { return broker.crew_stream_generation.load(std::memory_order_relaxed) != ticket; };

    const net::Request request = room_events_request(broker, key.token, agent, session);
    // Each change goes to the page; one that can no longer be told (the page is gone) ends the stream.
    LineStream stream = room_events_stream(key, agent, session,
                                           [&] { return change->notify() ? net::Flow::proceed : net::Flow::stop; });
    // A superseded stream, or one whose page has gone, ends without reading on.
    stream.wanted = [&] { return !superseded() && change->alive(); };
    // The callbacks refer to locals of this call, such as `change` and `ticket`, so `stream` must
    // not be used beyond it.
    return stream_answer(read_line_stream(broker, request, stream), crew_relay_unavailable, crew_relay_interrupted);
}

Answer stop_crew_events(CommandContext& context) {
    // Only decides which stream is newest and guards no other data.
    context.broker.crew_stream_generation.fetch_add(1, std::memory_order_relaxed);
    // Raising the counter is all it takes: no stream holds the new number, so the running one
    // finds itself superseded the next time it is asked whether it is wanted.
    return nothing();
}

}  // namespace lumetra
