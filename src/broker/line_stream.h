#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

#include "broker/broker.h"
#include "broker/command.h"
#include "broker/line_reader.h"
#include "broker/session.h"
#include "common/result.h"
#include "net/http_client.h"

namespace lumetra {

// How one line-oriented stream of the service is read.
struct LineStream {
    std::size_t line_limit = 0;
    LineReader::LineFeed line_feed = LineReader::LineFeed::counted;
    Message line_too_long;
    // The reply head's check; the status rule when unset.
    std::function<Result<void>(const net::ReplyHead&)> head_check;
    // Each chunk is read only while this session is current: a sign-out ends the stream with its message, another
    // user ends it quietly, and no line of the old session is handed on.
    std::optional<SessionKey> session;
    // Asked before each chunk and while the stream is idle; false ends it quietly (the page went, a newer stream).
    std::function<bool()> wanted;
    // Each complete line with its line feed: stop ends the stream quietly, a message ends it with that message.
    std::function<Result<net::Flow>(std::string_view line)> on_line;
};

// How a stream ended: the client's outcome, and the message it stopped with (none for a quiet stop).
struct StreamEnd {
    net::Outcome outcome;
    std::optional<Message> failure;
};

StreamEnd read_line_stream(Broker& broker, const net::Request& request, const LineStream& stream);

// A stream command's answer once its stream ended: null for a stream that ended or was stopped quietly, its message
// for one that stopped with one, `unavailable` when no reply came and `interrupted` when the reply broke off.
Answer stream_answer(StreamEnd end, std::string_view unavailable, std::string_view interrupted);

}  // namespace lumetra
