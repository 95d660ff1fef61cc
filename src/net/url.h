// URL parsing and serialisation following the WHATWG URL Standard.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumetra::url {

// A URL record. After parsing, every string in it is ASCII.
struct Url {
    std::string scheme;  // lower case, without ':'
    std::string username;
    std::string password;
    std::optional<std::string> host;         // serialised host, IPv6 in brackets; "" is the empty host
    std::optional<std::uint16_t> port;       // absent when there is none or it is the scheme's default
    std::vector<std::string> path;           // segments; unused when opaque_path is set
    std::optional<std::string> opaque_path;  // e.g. "blank" in "about:blank"
    std::optional<std::string> query;        // without '?'
    std::optional<std::string> fragment;     // without '#'

    bool is_special() const;
    std::string serialize(bool exclude_fragment = false) const;  // href
    std::string origin() const;                                  // ASCII serialisation; "null" for an opaque origin
    std::string pathname() const;                                // the path serialiser
};

// Input is UTF-8; invalid sequences are read as U+FFFD. Returns nullopt where the standard returns failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

// Default port of a special scheme ("http" -> 80); nullopt for "file" and for non-special schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// application/x-www-form-urlencoded serialiser: UTF-8, space as '+', the form percent-encode set.
std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs);
std::string percent_encode_form(std::string_view value);
// application/x-www-form-urlencoded parser: the name-value pairs in order, "+" read as a space, invalid UTF-8
// after percent-decoding read as U+FFFD.
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view input);

}  // namespace lumetra::url
