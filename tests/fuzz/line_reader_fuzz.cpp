// The line reader over arbitrary bytes cut at arbitrary places: lines come out whole, in order, each ending
// with its line feed and within the limit, and nothing is lost or invented.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "broker/line_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::size_t limit = 1 + data[0] % 64;
    const std::size_t cut = 1 + data[1] % 16;
    const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
    lumetra::LineReader reader(limit);
    std::string seen;
    bool overflow = false;
    for (std::size_t at = 0; at < input.size() && !overflow; at += cut) {
        const auto status = reader.feed(input.substr(at, cut), [&](std::string_view line) {
            if (line.empty() || line.back() != '\n' || line.size() > limit || line.find('\n') != line.size() - 1) {
                std::abort();
            }
            seen.append(line);
            return lumetra::net::Flow::proceed;
        });
        overflow = status == lumetra::LineReader::Status::overflow;
    }
    if (!input.starts_with(seen)) {
        std::abort();
    }
    if (!overflow && input.substr(seen.size()).find('\n') != std::string_view::npos) {
        std::abort();  // a complete line was held back
    }
    return 0;
}
