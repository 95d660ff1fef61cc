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

// Decodes the scalar value at `at` of valid UTF-8; returns its length in bytes.
std::size_t decode(std::string_view utf8, std::size_t at, char32_t& c) {
    const auto lead = static_cast<unsigned char>(utf8[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    c = length == 1 ? lead : length == 2 ? lead & 0x1FU : length == 3 ? lead & 0x0FU : lead & 0x07U;
    for (std::size_t k = 1; k < length && at + k < utf8.size(); ++k) {
        c = (c << 6) | (static_cast<unsigned char>(utf8[at + k]) & 0x3FU);
    }
    return length;
}

}  // namespace

bool is_blank(std::string_view utf8) {
    return trim_white_space(utf8).empty();
}

std::string_view trim_white_space(std::string_view utf8) {
    std::size_t start = 0;
    while (start < utf8.size()) {
        char32_t c = 0;
        const std::size_t length = decode(utf8, start, c);
        if (!is_white_space(c)) {
            break;
        }
        start += length;
    }
    std::size_t end = utf8.size();
    while (end > start) {
        std::size_t lead = end - 1;
        while (lead > start && (static_cast<unsigned char>(utf8[lead]) & 0xC0U) == 0x80U) {
            --lead;
        }
        char32_t c = 0;
        decode(utf8, lead, c);
        if (!is_white_space(c)) {
            break;
        }
        end = lead;
    }
    return utf8.substr(start, end - start);
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        char32_t minimum = 0;
        if (lead < 0x80) {
            ++i;
            continue;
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
            return false;
        }
        if (i + length > bytes.size()) {
            return false;
        }
        char32_t c = lead & (0x7FU >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0U) != 0x80U) {
                return false;
            }
            c = (c << 6) | (next & 0x3FU);
        }
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            return false;
        }
        i += length;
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
