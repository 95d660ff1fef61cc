#include "common/text.h"

#include <cstdint>

namespace lumetra {

std::size_t scalar_count(std::string_view utf8) {
    std::size_t count = 0;
    for (const char c : utf8) {
        // Every scalar value has exactly one byte that is not a continuation byte.
        count += (static_cast<unsigned char>(c) & 0xC0U) != 0x80U ? 1 : 0;
    }
    return count;
}

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes the well-formed sequence at `at` (no overlong forms, surrogates or values past U+10FFFF); returns
// its length in bytes, or 0 when the bytes there are not one, including a sequence cut short by the end.
std::size_t decode(std::string_view bytes, std::size_t at, char32_t& c) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (length > bytes.size() - at) {
        return 0;
    }
    c = lead & (0x7FU >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(bytes[at + k]);
        if ((next & 0xC0U) != 0x80U) {
            return 0;
        }
        c = (c << 6) | (next & 0x3FU);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

bool is_blank(std::string_view utf8) {
    return trim_white_space(utf8).empty();
}

// Bytes that are not well-formed count as text, so that trimming never steps past the end of the input.
std::string_view trim_white_space(std::string_view utf8) {
    std::size_t start = 0;
    while (start < utf8.size()) {
        char32_t c = 0;
        const std::size_t length = decode(utf8, start, c);
        if (length == 0 || !is_white_space(c)) {
            break;
        }
        start += length;
    }
    std::size_t end = utf8.size();
    while (end > start) {
        std::size_t lead = end - 1;
        while (lead > start && end - lead < 4 && (static_cast<unsigned char>(utf8[lead]) & 0xC0U) == 0x80U) {
            --lead;
        }
        char32_t c = 0;
        if (decode(utf8, lead, c) != end - lead || !is_white_space(c)) {
            break;
        }
        end = lead;
    }
    return utf8.substr(start, end - start);
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        char32_t c = 0;
        const std::size_t length = decode(bytes, at, c);
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

bool only_alnum_and(std::string_view text, std::string_view punctuation) {
    for (const char c : text) {
        const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && punctuation.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace lumetra
