#pragma once

#include <cstddef>
#include <string_view>

namespace lumetra {

// Unicode scalar values in UTF-8 text that is already known to be valid.
std::size_t scalar_count(std::string_view utf8);

// True when nothing but Unicode white space (the White_Space property) is left after trimming.
bool is_blank(std::string_view utf8);

// Well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The text without Unicode white space at either end; bytes that are not valid UTF-8 are kept as text.
std::string_view trim_white_space(std::string_view utf8);

// Every byte is one of A-Z a-z 0-9 and the given punctuation.
bool only_alnum_and(std::string_view text, std::string_view punctuation);

}  // namespace lumetra
