#include "common/text.h"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace lumetra {
namespace {

using namespace std::string_view_literals;

struct TrimCase {
    std::string_view input;
    std::string_view trimmed;
};

// Bytes that do not form a whole, well-formed sequence are text, however their bits would decode.
constexpr TrimCase trim_cases[] = {
    {""sv, ""sv},
    {" \t a b \r\n"sv, "a b"sv},
    {"\u3000x\u2029\u00A0\u0085"sv, "x"sv},
    {"\u2000\u200A"sv, ""sv},
    {"\xC9"sv, "\xC9"sv},                          // a lone lead whose bits would read as a tab
    {" \xC9"sv, "\xC9"sv},                         // the same after white space
    {"\x89 "sv, "\x89"sv},                         // a stray continuation byte
    {"x\xE2\x80"sv, "x\xE2\x80"sv},                // U+2000 cut short at the end
    {"\xE2\x80 "sv, "\xE2\x80"sv},                 // and at the start
    {"\xF0\x80\x80\x89"sv, "\xF0\x80\x80\x89"sv},  // an overlong tab
    {"\xC0\xA0x"sv, "\xC0\xA0x"sv},                // an overlong space
    {"a \x80"sv, "a \x80"sv},                      // a continuation byte after a space
};

TEST(Text, TrimsWhiteSpaceAndKeepsBytesThatAreNotWellFormed) {
    for (const auto& [input, trimmed] : trim_cases) {
        SCOPED_TRACE(testing::Message() << "input of " << input.size() << " bytes");
        const std::string_view result = trim_white_space(input);
        EXPECT_EQ(result, trimmed);
        EXPECT_TRUE(result.empty() ||
                    (result.data() >= input.data() && result.data() + result.size() <= input.data() + input.size()));
        EXPECT_EQ(is_blank(input), trimmed.empty());
    }
}

TEST(Text, RecognisesWellFormedUtf8) {
    constexpr std::pair<std::string_view, bool> cases[] = {
        {"plain"sv, true},
        {"\u00E9\u20AC\U0001F600"sv, true},
        {"\xC9"sv, false},
        {"\xE2\x80"sv, false},
        {"\xC0\xA0"sv, false},
        {"\xED\xA0\x80"sv, false},
        {"\xF4\x90\x80\x80"sv, false},
        {"\x80"sv, false},
    };
    for (const auto& [bytes, valid] : cases) {
        EXPECT_EQ(is_valid_utf8(bytes), valid) << "input of " << bytes.size() << " bytes";
    }
}

}  // namespace
}  // namespace lumetra
