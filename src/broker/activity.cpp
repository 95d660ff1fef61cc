#include "broker/activity.h"

#include <optional>

#include "broker/broker.h"
#include "broker/line_reader.h"

namespace lumetra {

Answer updates(CommandContext& context) {
    Broker& broker = context.broker;
    const SessionKey& key = context.key();
    const auto change = context.args.channel("change");
    net::Request request = broker.get(app_events_path, key.token);
    request.header("Accept", "text/event-stream");
    request.total_limit = app_events_limit;

    LineReader reader(activity_line_limit);
    std::optional<Message> failure;  // unset when the stream was ended quietly
    net::Handlers handlers;
    handlers.on_head = status_gate(failure);
    handlers.on_chunk = [&](std::string_view chunk) {
        auto now = broker.current();
        if (!now) {
            failure = std::move(now).error();
            return net::Flow::stop;
        }
        if (now->generation != key.generation) {
            return net::Flow::stop;  // the stream belongs to a session that is gone
        }
        const auto status = reader.feed(chunk, [&](std::string_view line) {
            if (is_data_line(line) && !change->notify()) {
                return net::Flow::stop;  // the page is gone
            }
            return net::Flow::proceed;
        });
        if (status == LineReader::Status::overflow) {
            failure = std::string(activity_line_too_long);
            return net::Flow::stop;
        }
        return status == LineReader::Status::stopped ? net::Flow::stop : net::Flow::proceed;
    };

    // A page that went away ends its stream now, not at the service's next line.
    handlers.on_idle = [&] { return change->alive() ? net::Flow::proceed : net::Flow::stop; };

    switch (broker.client->send(request, handlers)) {
        case net::Outcome::complete:
            return nothing();
        case net::Outcome::stopped:
            return failure ? Answer(fail(std::move(*failure))) : Answer(nothing());
        case net::Outcome::no_reply:
            return fail(std::string(activity_unavailable));
        case net::Outcome::interrupted:
            break;
    }
    return fail(std::string(activity_interrupted));
}

}  // namespace lumetra
