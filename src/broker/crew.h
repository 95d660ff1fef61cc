#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/command.h"
#include "broker/line_stream.h"
#include "common/json.h"
#include "common/result.h"

namespace lumetra {

class Broker;

inline constexpr std::string_view owner_chat_path = "/api/owner-chat";
inline constexpr std::chrono::seconds room_call_limit{65};
inline constexpr std::chrono::seconds crew_stream_limit{86'400};
// The relay sends a comment line every 15 seconds; a stream silent for much longer is a dead connection.
inline constexpr std::chrono::seconds crew_stream_idle_limit{90};
inline constexpr std::size_t rooms_limit = 524'288;
inline constexpr std::size_t history_limit = 3'145'728;
inline constexpr std::size_t delivery_limit = 262'144;
inline constexpr std::size_t crew_line_limit = 4'096;
inline constexpr std::size_t agent_id_max_bytes = 64;
inline constexpr std::size_t message_max_chars = 10'000;
inline constexpr std::size_t message_max_bytes = 18'000;
// Messages awaiting their answer that are remembered; an older one is given up for a newer.
inline constexpr std::size_t awaited_replies_limit = 16;

inline constexpr std::string_view crew_rooms_schema = "lumetra.crew-rooms/1";
inline constexpr std::string_view crew_history_schema = "crew.chat-history/1";
inline constexpr std::string_view crew_send_schema = "crew.chat-send/1";
inline constexpr std::string_view crew_changed_schema = "lumetra.crew-room-changed/1";
inline constexpr std::string_view event_stream_type = "text/event-stream";

inline constexpr std::string_view room_interrupted = "The private room connection was interrupted.";
inline constexpr std::string_view room_reply_invalid = "Lumetra returned an invalid room reply.";
inline constexpr std::string_view roster_unavailable = "The crew roster is unavailable in this workspace.";
inline constexpr std::string_view crew_session_invalid = "Choose an exact crew session.";
inline constexpr std::string_view history_mismatch = "The reply did not match the room you selected.";
inline constexpr std::string_view delivery_identity_invalid =
    "This message is missing an exact room or request identity.";
inline constexpr std::string_view message_invalid = "Enter a message up to 10,000 characters and 18,000 bytes.";
inline constexpr std::string_view delivery_unconfirmed = "Delivery remains unconfirmed. Check the original message.";
inline constexpr std::string_view crew_relay_unavailable = "Crew relay unavailable.";
inline constexpr std::string_view crew_stream_unavailable = "Crew relay stream unavailable.";
inline constexpr std::string_view crew_relay_interrupted = "Crew relay interrupted.";
inline constexpr std::string_view crew_event_too_long = "Crew relay event exceeded the limit.";
inline constexpr std::string_view crew_event_invalid = "Invalid crew relay event.";
inline constexpr std::string_view crew_event_elsewhere = "Crew relay event belongs to another session.";

// 1 to 64 bytes of ASCII letters, digits, '-' and '_', starting with a letter or digit.
bool agent_identity(std::string_view agent);

// `binding` names exactly this agent and native session.
bool matches_room(const Json& reply, std::string_view agent, std::string_view session);

// One line of the crew stream without its line feed: true for a change of this room, false for a line that is
// no event, or the message that ends the stream.
Result<bool> crew_event_line(std::string_view line, std::string_view agent, std::string_view session);

// One relay request to the private-room endpoint under the session of `key`: the parsed reply, or a message.
Result<Json> room_call(Broker& broker, const SessionKey& key, const Json& body, std::size_t limit);

// The room's published messages under the session of `key`, checked as the page's read checks them.
Result<Json> room_history(Broker& broker, const SessionKey& key, const std::string& agent, const std::string& session);

// The room's event stream, and how its lines are read for the session of `key`: each change of the room asks
// `changed` whether to read on. The caller adds when the stream is no longer wanted.
net::Request room_events_request(const Broker& broker, std::string_view token, std::string_view agent,
                                 std::string_view session);
LineStream room_events_stream(const SessionKey& key, std::string agent, std::string session,
                              std::function<net::Flow()> changed);

// Whether a room's history holds an answer to the user's message of `request_id`: a message of the agent's after
// it, in the order of their times, as the page lists them.
bool answered(const Json& items, std::string_view request_id);

// The display name of a room in the roster, as the page labels the agent's messages; empty when it has none.
std::string room_name(const Json& rooms, std::string_view agent, std::string_view session);

// The accepted deliveries of the session of `key` still awaiting their answer, oldest first.
Result<std::vector<AwaitedReply>> awaited_replies(Broker& broker, const SessionKey& key);
// Forgets an awaited delivery: its answer came.
void reply_arrived(Broker& broker, const SessionKey& key, std::string_view request_id);

// The room identity of crew_history and crew_events, checked before the session.
Result<void> check_room(const Arguments& args);
// The room and request identity and the message of crew_delivery, checked before the session.
Result<void> check_delivery(const Arguments& args);

// Remembers an accepted delivery of the session of `key` until its answer comes: once, and at most the limit.
void await_reply(Broker& broker, const SessionKey& key, AwaitedReply awaited);

Answer crew_rooms(CommandContext& context);
Answer crew_history(CommandContext& context);
Answer crew_delivery(CommandContext& context);
Answer crew_events(CommandContext& context);
Answer stop_crew_events(CommandContext& context);

}  // namespace lumetra
