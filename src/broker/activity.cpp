/*
 * Turns the service's event stream into bare notifications on the page's channel, so no event
 * content reaches the page. The two helpers build the request and the stream settings from one
 * session key; updates adds the callbacks tied to the channel and hands all of it to
 * read_line_stream.
 */
#include "broker/activity.h"

#include "broker/broker.h"
#include "broker/line_stream.h"

namespace lumetra {

net::Request activity_request(const Broker& broker, std::string_view token) {
    net::Request request = broker.get(app_events_path, token);
    request.header("Accept", "text/event-stream");
    request.total_limit = app_events_limit;
    return request;
}

LineStream activity_stream(const SessionKey& key) {
    LineStream stream;
    stream.line_limit = activity_line_limit;
    stream.line_too_long = Message(std::string(activity_line_too_long));
    stream.session = key;
    return stream;
}

Answer updates(CommandContext& context) {
    Broker& broker = context.broker;
    const auto change = context.args.channel("change");
    const net::Request request = activity_request(broker, context.key().token);
    LineStream stream = activity_stream(context.key());
    stream.wanted = [&] { return change->alive(); };
    stream.on_line = [&](std::string_view line) -> Result<net::Flow> {
        // A line that is no data line never touches the channel, because the test before && fails
        // first.
        if (is_data_line(line) && !change->notify()) {
            return net::Flow::stop;  // the page is gone
        }
        return net::Flow::proceed;
    };
    return stream_answer(read_line_stream(broker, request, stream), activity_unavailable, activity_interrupted);
}

}  // namespace lumetra
