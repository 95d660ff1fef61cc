// Business task feed bytes cut at arbitrary places: the first data line is the event, and it is accepted
// only as an object of the canonical task index with exactly its four tasks; each refusal is the feed's own
// message for the case it names.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "broker/business.h"
#include "broker/line_reader.h"
#include "common/json.h"

namespace {

// Feeds the input to the line reader in chunks until a data line turns up, then parses that line
// and compares the task event check with the document. The first byte sets the chunk length and
// the rest is the stream. Inputs that yield no data line, or one that is not JSON, end early
// without a verdict.
void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void check_event(const lumetra::Json& document, const lumetra::Result<lumetra::Json>& event) {
    // The order matters: the kind and the member are tested before at reads "tasks". This flag
    // also decides which of the two refusal messages is expected.
    const bool has_tasks = document.is_object() && document.contains("tasks") && document.at("tasks").is_array();
    if (!event) {
        require(event.error().text ==
                (has_tasks ? lumetra::canonical_tasks_unconfirmed : lumetra::business_event_without_tasks));
        return;
    }
    require(*event == document && has_tasks);
    require(lumetra::has_string(*event, "schema", lumetra::business_tasks_schema) &&
            lumetra::has_string(*event, "source", lumetra::business_tasks_source));
    const auto& observed = event->at("observedAt");
    require(observed.is_number() && observed.get<double>() > 0);
    const auto& tasks = event->at("tasks");
    std::set<std::string> ids;
    for (const auto& task : tasks) {
        ids.insert(task.at("id").get<std::string>());
    }
    // The set drops repeated ids, so four tasks with ids A, A, B, C leave three and fail. With
    // equal counts and every canonical id found below, no other id can be among them.
    require(tasks.size() == std::size(lumetra::canonical_tasks) && ids.size() == tasks.size());
    require(std::ranges::all_of(lumetra::canonical_tasks,
                                [&](std::string_view id) { return ids.contains(std::string(id)); }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    // Gives 1 to 64, so the loop below advances each round; a first byte of 130 makes chunks of 3.
    const std::size_t cut = 1 + data[0] % 64;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    lumetra::LineReader reader(lumetra::business_task_line_limit);
    std::optional<std::string> event_text;
    auto status = lumetra::LineReader::Status::more;
    for (std::size_t fed = 0; fed < input.size() && status == lumetra::LineReader::Status::more; fed += cut) {
        status = reader.feed(input.substr(fed, cut), [&](std::string_view line) {
            if (!lumetra::is_data_line(line)) {
                return lumetra::net::Flow::proceed;
            }
            // Copies the text, since the view is handed over just for this call. Dropping five
            // characters removes "data:" and keeps the space and line feed, so "data: {}\n" leaves
            // " {}\n".
            event_text = std::string(line.substr(5));
            return lumetra::net::Flow::stop;
        });
    }
    if (!event_text) {
        return 0;
    }
    // The text must appear in the input as one unbroken run, even when its line was spread over
    // several chunks.
    require(event_text->ends_with('\n') && input.find(*event_text) != std::string_view::npos);
    const auto document = lumetra::parse_json(*event_text);
    if (!document) {
        return 0;  // "Invalid business task event."
    }
    check_event(*document, lumetra::business_task_event(*document));
    return 0;
}
