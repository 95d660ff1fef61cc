#include "broker/json_escape.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/text.h"

namespace lumetra {
namespace {

using namespace std::string_view_literals;

// The input and the output each in a heap block of exactly its own size, so that the sanitizer build catches a
// wide load that reads past the text or a store that writes past the room asked for.
std::string escaped(std::string_view text) {
    const std::vector<char> input(text.begin(), text.end());
    std::vector<char> output(escaped_room(text.size()));
    char* const end = put_escaped(output.data(), std::string_view(input.data(), input.size()));
    return {output.data(), static_cast<std::size_t>(end - output.data())};
}

struct Case {
    std::string input;
    std::string expected;
};

// What valid UTF-8 becomes is what the general JSON writer makes of the same string.
void expect_cases(const std::vector<Case>& cases) {
    for (const auto& [input, expected] : cases) {
        const std::string out = escaped(input);
        EXPECT_EQ(out, expected) << testing::PrintToString(input);
        if (is_valid_utf8(input)) {
            EXPECT_EQ('"' + out + '"', Json(input).dump()) << testing::PrintToString(input);
        }
    }
}

TEST(JsonEscape, EachKindOfByte) {
    expect_cases({
        {"", ""},
        {"plain text / with a slash", "plain text / with a slash"},
        {"\"", "\\\""},
        {"\\", "\\\\"},
        {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
        {std::string("\0"sv), "\\u0000"},
        {"\x01\x0b\x1b\x1f", "\\u0001\\u000b\\u001b\\u001f"},  // no short form: lower-case hex
        {" \x7f", " \x7f"},                                    // space and DEL are not control bytes here
        {"\xc3\xa9 \xf0\x9f\x99\x82", "\xc3\xa9 \xf0\x9f\x99\x82"},
        {"\xe2\x80\xa8\xe2\x80\xa9", "\xe2\x80\xa8\xe2\x80\xa9"},  // U+2028 and U+2029 stay as they are
        {"\x80", "\x80"},                                          // not UTF-8: copied, never replaced
        {"\xff\xfe", "\xff\xfe"},
        {"a\xc3", "a\xc3"},
        {"\xc0\xaf\"", "\xc0\xaf\\\""},
    });
}

// Clean text of any length, its bytes at and above 0x20, not all ASCII.
std::string clean(std::size_t size) {
    constexpr std::string_view pattern = "Lumetra~ /\x7f\xc3\xa9z";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += pattern[i % pattern.size()];
    }
    return text;
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Clean runs go 16 bytes at a time, then 8, and the last partial block of a run is the one that ends where the
// run ends; these put the bytes that need an escape on either side of each of those edges.
TEST(JsonEscape, BlockEdges) {
    std::vector<Case> cases = {
        {"\"" + clean(16), "\\\"" + clean(16)},                                // first byte of a block
        {clean(15) + "\"" + clean(16), clean(15) + "\\\"" + clean(16)},        // last byte of a block
        {clean(16) + "\n" + clean(3), clean(16) + "\\n" + clean(3)},           // first byte after one
        {clean(20) + "\t", clean(20) + "\\t"},                                 // end of a tail block
        {clean(17) + "\\" + clean(2), clean(17) + "\\\\" + clean(2)},          // inside a tail block
        {clean(8) + "\x1f", clean(8) + "\\u001f"},                             // after an 8-byte block
        {clean(12) + "\x01", clean(12) + "\\u0001"},                           // end of an 8-byte tail
        {clean(15) + "\"\"" + clean(15), clean(15) + "\\\"\\\"" + clean(15)},  // across a block's edge
        {clean(10) + "\"" + clean(7), clean(10) + "\\\"" + clean(7)},          // a run too short for 8
        {clean(20) + "\"" + clean(9), clean(20) + "\\\"" + clean(9)},          // a later run keeps its tail to itself
        {repeat("\"", 17), repeat("\\\"", 17)},
        {repeat("\x02", 33), repeat("\\u0002", 33)},  // the longest escape throughout: all the room but the slack
    };
    for (const std::size_t size : {1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 47, 48, 49}) {
        cases.push_back({clean(size), clean(size)});
    }
    expect_cases(cases);
}

}  // namespace
}  // namespace lumetra
