#pragma once

#include <cstddef>
#include <string_view>

namespace lumetra {

// Room that `text` may take once escaped, with the slack that put_escaped's wide stores need.
constexpr std::size_t escaped_room(std::size_t size) {
    return 6 * size + 16;
}

// Writes `text` as the contents of a JSON string to `to`, which has escaped_room(text.size()) bytes, and
// returns the end of what it wrote. A quote, a backslash and every byte below 0x20 are escaped, with the short
// forms where JSON has one and \u00xx in lower-case hex otherwise; every other byte, U+2028 and U+2029 and bytes
// that are not UTF-8 included, is copied as it is, so valid UTF-8 comes out as nlohmann::json writes it.
char* put_escaped(char* to, std::string_view text);

}  // namespace lumetra
