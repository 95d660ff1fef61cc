// The text helpers on arbitrary bytes: the trimmer returns a piece of its input with only whole white-space
// characters cut from either end and none left there, and the validity check agrees with simdjson's.
#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/text.h"

namespace {

// The White_Space characters in UTF-8.
constexpr std::string_view white_space[] = {
    "\t",     "\n",     "\v",     "\f",     "\r",     " ",      "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",
    "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Compares whole encoded characters, not single bytes: U+00A0 is the two bytes C2 A0, so text that
// begins with a stray A0 does not count as starting with a space.
bool starts_with_space(std::string_view text) {
    return std::ranges::any_of(white_space, [&](std::string_view space) { return text.starts_with(space); });
}

bool ends_with_space(std::string_view text) {
    return std::ranges::any_of(white_space, [&](std::string_view space) { return text.ends_with(space); });
}

// Nothing but whole white-space characters.
bool all_space(std::string_view text) {
    // Each pass cuts one whole character, so U+2003 followed by a tab goes in two steps, of three
    // bytes and then one. No entry of the table is empty, so the loop ends, and empty text gives
    // true.
    while (!text.empty()) {
        const auto* space = std::ranges::find_if(white_space, [&](std::string_view s) { return text.starts_with(s); });
        if (space == std::end(white_space)) {
            return false;
        }
        text.remove_prefix(space->size());
    }
    return true;
}

// An independent model of only_alnum_and. It spells out the ASCII ranges because std::isalnum
// depends on the locale, and it matches punctuation byte by byte. Empty text passes.
bool alnum_or(std::string_view text, std::string_view punctuation) {
    return std::ranges::all_of(text, [&](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
               punctuation.find(c) != std::string_view::npos;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string_view trimmed = lumetra::trim_white_space(input);
    // The offset comes from pointer subtraction, which has a meaning only if the trimmer returns a
    // view into the input. An empty result gets 0, as its pointer need not lie there.
    const std::size_t start = trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.data() - input.data());
    require(trimmed.empty() || (trimmed.data() >= input.data() && start + trimmed.size() <= input.size()));
    if (!trimmed.empty()) {
        // Both cut-off ends must be pure white space, which catches a trimmer that removes too
        // much; the next check catches one that removes too little.
        require(all_space(input.substr(0, start)) && all_space(input.substr(start + trimmed.size())));
        require(!starts_with_space(trimmed) && !ends_with_space(trimmed));
    } else {
        require(all_space(input));
    }
    // Trimming a second time must change nothing.
    require(lumetra::trim_white_space(trimmed) == trimmed);
    require(lumetra::is_blank(input) == trimmed.empty());

    const bool valid = lumetra::is_valid_utf8(input);
    require(valid == simdjson::validate_utf8(input.data(), input.size()));
    if (valid) {
        // Cutting whole characters from valid UTF-8 cannot split a sequence, so the rest must stay
        // valid.
        require(lumetra::is_valid_utf8(trimmed));
        require(lumetra::scalar_count(trimmed) <= lumetra::scalar_count(input));
    }
    // This bound is required of malformed bytes too, so it stands outside the branch for valid
    // input.
    require(lumetra::scalar_count(input) <= input.size());

    // The first bytes, up to a zero byte, serve as the punctuation for the rest.
    const std::size_t zero = input.find('\0');
    if (zero != std::string_view::npos) {
        // For example, the bytes of "-_", a zero byte and "a-b" test "a-b" with "-_" as
        // punctuation, and both sides give true. A leading zero byte tests with no punctuation at
        // all.
        const std::string_view punctuation = input.substr(0, zero);
        const std::string_view text = input.substr(zero + 1);
        require(lumetra::only_alnum_and(text, punctuation) == alnum_or(text, punctuation));
    }
    return 0;
}
