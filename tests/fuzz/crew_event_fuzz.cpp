// Crew stream bytes cut at arbitrary places: every line is read whole, a line that is no event is passed
// over, an event counts only when it names this room exactly, and each failure is one of the stream's own
// messages for the case it names. A line is too long only past its limit, line feed left out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "broker/crew.h"
#include "broker/line_reader.h"
#include "common/json.h"

namespace {

constexpr std::string_view agent = "quill";
constexpr std::string_view session = "3f2c1a9e-8b7d-4c6e-9f01-23456789abcd";

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void check_line(std::string_view line, const lumetra::Result<bool>& event) {
    if (!line.starts_with("data: ")) {
        require(event && !*event);
        return;
    }
    const auto document = lumetra::parse_json(line.substr(6));
    if (event) {
        require(*event && document && lumetra::has_string(*document, "schema", lumetra::crew_changed_schema) &&
                lumetra::has_string(*document, "agentId", agent) &&
                lumetra::has_string(*document, "nativeSessionId", session));
    } else if (event.error().text == lumetra::crew_event_invalid) {
        require(!document);
    } else {
        require(event.error().text == lumetra::crew_event_elsewhere && document);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t cut = 1 + data[0] % 64;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    lumetra::LineReader reader(lumetra::crew_line_limit, lumetra::LineReader::LineFeed::not_counted);
    std::size_t fed = 0;
    std::size_t read = 0;
    auto status = lumetra::LineReader::Status::more;
    while (fed < input.size() && status == lumetra::LineReader::Status::more) {
        const std::string_view chunk = input.substr(fed, cut);
        fed += chunk.size();
        status = reader.feed(chunk, [&](std::string_view line) {
            read += line.size();
            line.remove_suffix(1);
            require(line.size() <= lumetra::crew_line_limit);
            const auto event = lumetra::crew_event_line(line, agent, session);
            check_line(line, event);
            return event ? lumetra::net::Flow::proceed : lumetra::net::Flow::stop;
        });
    }
    if (status == lumetra::LineReader::Status::overflow) {
        const std::string_view rest = input.substr(read, fed - read);
        require(rest.substr(0, rest.find('\n')).size() > lumetra::crew_line_limit);
    }
    return 0;
}
