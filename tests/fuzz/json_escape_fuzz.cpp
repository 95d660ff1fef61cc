// Any bytes come out of the block-wise escaper as a plain byte-by-byte one writes them, within the room asked
// for, and valid UTF-8 exactly as the general JSON writer writes the same string.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "broker/json_escape.h"
#include "common/json.h"
#include "common/text.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

std::string escaped_byte_by_byte(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    char code[7];
                    std::snprintf(code, sizeof code, "\\u%04x", byte);
                    out += code;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Exactly the room asked for, so that a store past it is a heap overflow the sanitizer reports.
    std::vector<char> room(lumetra::escaped_room(size));
    char* const end = lumetra::put_escaped(room.data(), text);
    require(end >= room.data() && end <= room.data() + room.size());
    const std::string_view fast(room.data(), static_cast<std::size_t>(end - room.data()));
    require(fast == escaped_byte_by_byte(text));
    if (lumetra::is_valid_utf8(text)) {
        require('"' + std::string(fast) + '"' == lumetra::Json(std::string(text)).dump());
    }
    return 0;
}
