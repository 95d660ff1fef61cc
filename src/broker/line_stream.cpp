#include "broker/line_stream.h"

#include <utility>

namespace lumetra {

StreamEnd read_line_stream(Broker& broker, const net::Request& request, const LineStream& stream) {
    LineReader reader(stream.line_limit, stream.line_feed);
    std::optional<Message> failure;
    const auto handle_line = [&](std::string_view line) {
        auto flow = stream.on_line(line);
        if (!flow) {
            failure = std::move(flow).error();
            return net::Flow::stop;
        }
        return *flow;
    };

    net::Handlers handlers;
    handlers.on_head = [&](const net::ReplyHead& head) {
        auto ok = stream.head_check ? stream.head_check(head) : checked_status(head.status);
        if (!ok) {
            failure = std::move(ok).error();
            return net::Flow::stop;  // the body of a refused reply is never read
        }
        return net::Flow::proceed;
    };
    // Whether the stream should go on: wanted, and its session still the current one. A session that ended gives
    // the stream's answer its reason.
    const auto still_wanted = [&] {
        if (stream.wanted && !stream.wanted()) {
            return false;
        }
        if (stream.session) {
            auto now = broker.current();
            if (!now) {
                failure = std::move(now).error();
                return false;
            }
            if (now->generation != stream.session->generation) {
                return false;  // the stream belongs to a session that is gone
            }
        }
        return true;
    };
    handlers.on_chunk = [&](std::string_view chunk) {
        if (!still_wanted()) {
            return net::Flow::stop;
        }
        switch (reader.feed(chunk, handle_line)) {
            case LineReader::Status::more:
                return net::Flow::proceed;
            case LineReader::Status::overflow:
                failure = stream.line_too_long;
                return net::Flow::stop;
            case LineReader::Status::stopped:
                break;
        }
        return net::Flow::stop;
    };
    if (stream.wanted || stream.session) {
        // A stream nobody wants, or whose session ended (a sign-out on the hosted pages), lets its connection go at
        // once rather than at the service's next chunk: the page then hears the session is gone and locks.
        handlers.on_idle = [&] { return still_wanted() ? net::Flow::proceed : net::Flow::stop; };
    }
    const net::Outcome outcome = broker.client->send(request, handlers);
    return {outcome, std::move(failure)};
}

Answer stream_answer(StreamEnd end, std::string_view unavailable, std::string_view interrupted) {
    switch (end.outcome) {
        case net::Outcome::complete:
            return nothing();
        case net::Outcome::stopped:
            return end.failure ? Answer(fail(std::move(*end.failure))) : Answer(nothing());
        case net::Outcome::no_reply:
            return fail(unavailable, FailureKind::network);
        case net::Outcome::interrupted:
            break;
    }
    return fail(interrupted, FailureKind::network);
}

}  // namespace lumetra
