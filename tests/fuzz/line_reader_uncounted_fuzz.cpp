// The line reader whose limit leaves the line feed out, over arbitrary bytes cut at arbitrary places and
// stopped after an arbitrary line: lines come out whole and in order, each within the limit with its line
// feed, nothing is lost or invented, and an overflow is reported only for a line that is really too long.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "broker/line_reader.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::size_t limit = data[0] % 64;  // a limit of 0 admits only empty lines
    const std::size_t cut = 1 + data[1] % 16;
    const std::size_t stop_after = data[2];  // 255: never stop
    const std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);

    lumetra::LineReader reader(limit, lumetra::LineReader::LineFeed::not_counted);
    std::string seen;
    std::size_t lines = 0;
    std::size_t fed = 0;
    auto status = lumetra::LineReader::Status::more;
    while (fed < input.size() && status == lumetra::LineReader::Status::more) {
        const std::string_view chunk = input.substr(fed, cut);
        fed += chunk.size();
        status = reader.feed(chunk, [&](std::string_view line) {
            require(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1);
            require(line.size() - 1 <= limit);
            seen.append(line);
            ++lines;
            return lines == stop_after ? lumetra::net::Flow::stop : lumetra::net::Flow::proceed;
        });
    }
    require(input.starts_with(seen));
    const std::string_view rest = input.substr(seen.size(), fed - seen.size());
    const std::string_view current = rest.substr(0, rest.find('\n'));
    switch (status) {
        case lumetra::LineReader::Status::more:
            require(rest.find('\n') == std::string_view::npos && rest.size() <= limit);
            break;
        case lumetra::LineReader::Status::overflow:
            require(current.size() > limit);
            break;
        case lumetra::LineReader::Status::stopped:
            require(lines == stop_after);
            break;
    }
    return 0;
}
