// libFuzzer target: parsing must not crash, and a parsed URL's serialisation parses back to itself.
// Input up to the first newline is parsed on its own; the rest, if any, is resolved against it.
#include "net/url.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check_idempotent(const lumetra::url::Url& url) {
    const std::string href = url.serialize();
    const auto reparsed = lumetra::url::parse(href);
    if (!reparsed || reparsed->serialize() != href) {
        std::abort();
    }
    (void)url.origin();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    // The parser strips newlines anyway, so splitting on one loses little.
    const std::size_t split = input.find('\n');
    const auto base = lumetra::url::parse(input.substr(0, split));
    if (base) {
        check_idempotent(*base);
    }
    if (split != std::string_view::npos) {
        const auto relative = lumetra::url::parse(input.substr(split + 1), base ? &*base : nullptr);
        if (relative) {
            check_idempotent(*relative);
        }
    }
    return 0;
}
