#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lumetra {

// Object members are kept in key order, which is the order the page receives them in.
using Json = nlohmann::json;

// Deep enough for every document the application reads; deeper nesting would only threaten the stack of
// the recursive writer.
inline constexpr std::size_t max_json_depth = 512;

struct ParsedJson {
    Json value;
    // Top-level members of an object document under which a nested object repeated a member name.
    std::set<std::string> repeats_under;
};

// Standard JSON: white space around the document is allowed, anything else after it is an error.
std::optional<Json> parse_json(std::string_view text);
std::optional<ParsedJson> parse_json_noting_repeats(std::string_view text);

// The member `key` of an object; null when the value is no object or has no such member.
const Json* member(const Json& object, const char* key);

// The member `key` of an object is a string equal to `expected`, byte for byte.
bool has_string(const Json& object, const char* key, std::string_view expected);

// Compact text; invalid UTF-8 (never produced by the parser) is replaced rather than thrown on.
std::string to_text(const Json& value);

}  // namespace lumetra
