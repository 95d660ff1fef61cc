/*
 * Parses, resolves and writes URLs along the lines of the WHATWG URL Standard, and encodes and
 * decodes form data. Input is first turned into valid UTF-8, trimmed and freed of tabs and
 * newlines; then a state machine walks over it byte by byte and fills a Url, taking missing parts
 * from an optional base. Hosts go through their own parsers, which bring IPv4, IPv6 and domain
 * names into one written form. Components are percent-encoded while they are stored, so
 * serialising mostly joins strings. Failure is reported as an empty optional.
 */
#include "net/url.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

namespace lumetra::url {
namespace {

// Stands for the end of input where the parser reads a code point.
constexpr int eof = -1;

// The classifiers take int so that the end marker, -1, can be passed straight in; it matches none
// of them.
bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_alphanumeric(int c) {
    return is_ascii_digit(c) || is_ascii_alpha(c);
}
bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char ascii_lowercase(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// The argument must be a hex digit, as nothing is checked here. 'F' is lowered to 'f' and gives 5
// + 10 = 15.
int hex_value(int c) {
    if (is_ascii_digit(c)) {
        return c - '0';
    }
    return ascii_lowercase(static_cast<char>(c)) - 'a' + 10;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lowercase(x) == ascii_lowercase(y); });
}

// Keeps empty parts: "a..b" gives "a", "" and "b", and an empty input gives one empty part, so
// callers may use back() without a check. The parts are views into the input, which must outlive
// them.
std::vector<std::string_view> strictly_split(std::string_view input, char delimiter) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = input.find(delimiter); i != std::string_view::npos; i = input.find(delimiter, start)) {
        parts.push_back(input.substr(start, i - start));
        start = i + 1;
    }
    parts.push_back(input.substr(start));
    return parts;
}

// UTF-8 decode from the WHATWG Encoding Standard, re-encoded: the parser works on UTF-8 bytes, and
// turning each invalid sequence into U+FFFD makes those bytes a string of scalar values.
std::string utf8_decode(std::string_view input) {
    std::string output;
    output.reserve(input.size());
    constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::size_t bytes_needed = 0;
    std::size_t bytes_seen = 0;
    std::size_t start = 0;
    // The range allowed for the next continuation byte. A few lead bytes narrow it for the byte
    // right after them, and it returns to 0x80 to 0xBF once that byte is accepted.
    unsigned char lower_boundary = 0x80;
    unsigned char upper_boundary = 0xBF;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto byte = static_cast<unsigned char>(input[i]);
        if (bytes_needed == 0) {
            start = i;
            if (byte <= 0x7F) {
                output += static_cast<char>(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                bytes_needed = 1;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                // 0xE0 followed by less than 0xA0 would be an overlong form, and 0xED followed by
                // more than 0x9F would be a surrogate.
                lower_boundary = byte == 0xE0 ? 0xA0 : 0x80;
                upper_boundary = byte == 0xED ? 0x9F : 0xBF;
                bytes_needed = 2;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                // 0xF0 followed by less than 0x90 is overlong too, and 0xF4 followed by more than
                // 0x8F would exceed U+10FFFF.
                lower_boundary = byte == 0xF0 ? 0x90 : 0x80;
                upper_boundary = byte == 0xF4 ? 0x8F : 0xBF;
                bytes_needed = 3;
            } else {
                output += replacement;
            }
            continue;
        }
        if (byte < lower_boundary || byte > upper_boundary) {
            // The broken sequence becomes one U+FFFD and this byte starts afresh.
            bytes_needed = 0;
            bytes_seen = 0;
            lower_boundary = 0x80;
            upper_boundary = 0xBF;
            output += replacement;
            // Cancels the loop's increment so that the same byte is read again as a lead byte. In
            // "\xE2" followed by "A", the 0xE2 becomes U+FFFD and the "A" is kept.
            --i;
            continue;
        }
        lower_boundary = 0x80;
        upper_boundary = 0xBF;
        if (++bytes_seen == bytes_needed) {
            // Copies the lead byte and its continuation bytes together, so nothing of a sequence
            // is written before all of it has proved valid.
            output += input.substr(start, bytes_needed + 1);
            bytes_needed = 0;
            bytes_seen = 0;
        }
    }
    // The input ended inside a sequence; what was read of it becomes a single U+FFFD.
    if (bytes_needed != 0) {
        output += replacement;
    }
    return output;
}

// Percent-encode sets. Each is a superset of the C0 control set, so every non-ASCII byte is encoded and
// encoding UTF-8 byte by byte gives the same result as UTF-8 percent-encoding code point by code point.
using PercentEncodeSet = bool (*)(unsigned char);

bool in_c0_control_percent_encode_set(unsigned char c) {
    // The upper bound takes in 0x7F as well as every byte of a non-ASCII character.
    return c < 0x20 || c > 0x7E;
}

bool in_fragment_percent_encode_set(unsigned char c) {
    return in_c0_control_percent_encode_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}

bool in_query_percent_encode_set(unsigned char c) {
    return in_c0_control_percent_encode_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}

bool in_special_query_percent_encode_set(unsigned char c) {
    // The apostrophe is encoded in the queries of special schemes only; in "web+demo:x?it's" it
    // stays as written.
    return in_query_percent_encode_set(c) || c == '\'';
}

bool in_path_percent_encode_set(unsigned char c) {
    return in_query_percent_encode_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}

bool in_userinfo_percent_encode_set(unsigned char c) {
    // The range from '[' to '^' also covers the backslash and ']'.
    return in_path_percent_encode_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}

bool in_component_percent_encode_set(unsigned char c) {
    // The range from '$' to '&' includes '%', so an escape already in the text is encoded again:
    // "%41" becomes "%2541". The sets above leave '%' alone and keep existing escapes as they are.
    return in_userinfo_percent_encode_set(c) || (c >= '$' && c <= '&') || c == '+' || c == ',';
}

bool in_form_percent_encode_set(unsigned char c) {
    // What remains unencoded is letters, digits and the four characters '*', '-', '.' and '_'.
    return in_component_percent_encode_set(c) || c == '!' || (c >= '\'' && c <= ')') || c == '~';
}

// Appends the UTF-8 input to output, percent-encoding the bytes in the set.
void percent_encode(std::string& output, std::string_view input, PercentEncodeSet set, bool space_as_plus = false) {
    constexpr std::string_view hex_digits = "0123456789ABCDEF";
    for (const char ch : input) {
        const auto byte = static_cast<unsigned char>(ch);
        // Tested before the set, because the sets in use contain the space and would turn it into
        // "%20".
        if (space_as_plus && byte == ' ') {
            output += '+';
        } else if (set(byte)) {
            output += '%';
            // The high half of the byte comes first: 0xE9 is written as "%E9".
            output += hex_digits[byte >> 4];
            output += hex_digits[byte & 0xF];
        } else {
            output += ch;
        }
    }
}

// A '%' without two hex digits after it is copied unchanged, so "100%" and "%zz" survive. The
// result can be any bytes, not just valid UTF-8, which is why the callers pass it through
// utf8_decode.
std::string percent_decode(std::string_view input) {
    std::string output;
    output.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const bool is_percent_encoded_byte = input[i] == '%' && i + 2 < input.size() &&
                                             is_ascii_hex_digit(input[i + 1]) && is_ascii_hex_digit(input[i + 2]);
        if (is_percent_encoded_byte) {
            output += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            output += input[i];
        }
    }
    return output;
}

// ---- Hosts ----

bool is_forbidden_host_code_point(char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_code_point(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // '%' is refused in domains although opaque hosts may contain it. Domains are percent-decoded
    // before this test, so a '%' found here is a literal one.
    return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// Returns the number, or nullopt where the input is not a number in its radix. Values are capped just
// above 2^32: anything that large fails the IPv4 parser whatever its exact value.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) {
        return std::nullopt;
    }
    // The prefix picks the radix: "0x1F" is 31, "017" is 15, and a lone "0" is too short for the
    // octal branch and is read as decimal. "08" fails, as 8 is no octal digit.
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) {
        return 0;  // "0x" alone counts as zero
    }
    constexpr std::uint64_t cap = std::uint64_t{1} << 33;
    std::uint64_t output = 0;
    for (const char c : input) {
        const bool is_digit = radix == 16 ? is_ascii_hex_digit(c) : (c >= '0' && c < '0' + radix);
        if (!is_digit) {
            return std::nullopt;
        }
        // Capping at every step also keeps a long row of digits from overflowing: the largest
        // intermediate value is about 16 times 2^33, well inside 64 bits.
        output = std::min(output * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(hex_value(c)), cap);
    }
    return output;
}

// Decides whether a domain has to be an IPv4 address, looking at its last part and ignoring one
// trailing dot. "example.0x1f" counts as a number, so it goes to parse_ipv4 and fails there
// because of "example".
bool ends_in_a_number(std::string_view input) {
    auto parts = strictly_split(input, '.');
    if (parts.back().empty()) {
        parts.pop_back();
    }
    if (parts.empty()) {
        return false;
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::ranges::all_of(last, [](char c) { return is_ascii_digit(c); })) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    auto parts = strictly_split(input, '.');
    // One trailing dot is allowed, as in "1.2.3.4.". The size test keeps at least one part, so
    // `numbers` below is never empty and `end() - 1` is valid.
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> numbers;
    for (const std::string_view part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) {
            return std::nullopt;
        }
        numbers.push_back(*number);
    }
    if (std::any_of(numbers.begin(), numbers.end() - 1, [](std::uint64_t n) { return n > 255; })) {
        return std::nullopt;
    }
    // Fewer parts leave more bits to the last one: "127.1" is 127.0.0.1.
    if (numbers.back() >= std::uint64_t{1} << (8 * (5 - numbers.size()))) {
        return std::nullopt;
    }
    std::uint64_t ipv4 = numbers.back();
    // The leading parts fill the address from the top byte down. For "1.2.3" the last part, 3, may
    // take 16 bits, and adding 1 << 24 and 2 << 16 gives 1.2.0.3.
    for (std::size_t counter = 0; counter + 1 < numbers.size(); ++counter) {
        ipv4 += numbers[counter] << (8 * (3 - counter));
    }
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string output;
    for (int shift = 24; shift >= 0; shift -= 8) {
        output += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) {
            output += '.';
        }
    }
    return output;
}

using Ipv6Address = std::array<std::uint16_t, 8>;

// Fills the pieces from the left and remembers in `compress` where "::" stood; the pieces after it
// are moved to the right end once the whole input has been read. Pieces that were not written stay
// zero from the initialisation.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    const auto c = [&] { return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : eof; };
    const auto remaining_starts_with = [&](char ch) { return pointer + 1 < input.size() && input[pointer + 1] == ch; };

    if (c() == ':') {
        // A colon at the start is valid only as the first half of "::".
        if (!remaining_starts_with(':')) {
            return std::nullopt;
        }
        pointer += 2;
        // One piece is left as zero for the "::" and `compress` points just behind it. "::1"
        // therefore stores its 1 at index 1 for the time being.
        compress = ++piece_index;
    }
    while (c() != eof) {
        // Something still follows after eight pieces, which also guards the array writes below.
        if (piece_index == 8) {
            return std::nullopt;
        }
        if (c() == ':') {
            // A second "::" would leave it open how many zeros each one stands for.
            if (compress) {
                return std::nullopt;
            }
            ++pointer;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && is_ascii_hex_digit(c())) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(c()));
            ++pointer;
            ++length;
        }
        if (c() == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0) {
                return std::nullopt;
            }
            // Steps back over the digits, which were read as hex, to read them again as decimal.
            pointer -= length;
            // The address needs two free pieces, so index 6 is the last at which it can start.
            if (piece_index > 6) {
                return std::nullopt;
            }
            int numbers_seen = 0;
            while (c() != eof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    // From the second number on, a single dot must come first, and a fifth number
                    // is refused.
                    if (c() == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(c())) {
                    return std::nullopt;
                }
                while (is_ascii_digit(c())) {
                    const auto number = static_cast<unsigned>(c() - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;  // leading zero
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) {
                        return std::nullopt;
                    }
                    ++pointer;
                }
                // Two numbers share a piece. For 192.168 the piece is first 192, then 192 * 256 +
                // 168 = 49320, which is 0xC0A8, and the index moves on after the second and the
                // fourth number.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece_index;
                }
            }
            if (numbers_seen != 4) {
                return std::nullopt;
            }
            break;
        }
        if (c() == ':') {
            ++pointer;
            // A single colon has to be followed by something, so "1:2:" fails here, while the
            // second colon of a "::" is dealt with at the top of the loop.
            if (c() == eof) {
                return std::nullopt;
            }
        } else if (c() != eof) {
            // Reached by a character that is neither a hex digit nor a separator, and by a fifth
            // hex digit in one piece.
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // Move the pieces after "::" to the end; the zeros take their place.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        // Works from the right so that no piece is overwritten. For "::1" one piece follows the
        // gap: index 7 is swapped with index 1, leaving seven zeros and then the 1.
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

// The first longest run of two or more zero pieces is the one written as "::" (RFC 5952).
std::optional<std::size_t> find_ipv6_compressed_piece_index(const Ipv6Address& address) {
    std::optional<std::size_t> longest_index;
    // Starting at 1 keeps a lone zero from being compressed, and the strict comparisons below let
    // the earlier of two equally long runs win.
    std::size_t longest_size = 1;
    std::optional<std::size_t> found_index;
    std::size_t found_size = 0;
    for (std::size_t piece_index = 0; piece_index < address.size(); ++piece_index) {
        if (address[piece_index] != 0) {
            if (found_size > longest_size) {
                longest_index = found_index;
                longest_size = found_size;
            }
            found_index.reset();
            found_size = 0;
        } else {
            if (!found_index) {
                found_index = piece_index;
            }
            ++found_size;
        }
    }
    // A run reaching the last piece is not closed by a non-zero piece, so it is compared here.
    if (found_size > longest_size) {
        return found_index;
    }
    return longest_index;
}

std::string serialize_ipv6(const Ipv6Address& address) {
    constexpr std::string_view hex_digits = "0123456789abcdef";
    std::string output;
    const auto compress = find_ipv6_compressed_piece_index(address);
    bool ignore0 = false;
    for (std::size_t piece_index = 0; piece_index < address.size(); ++piece_index) {
        const std::uint16_t piece = address[piece_index];
        if (ignore0 && piece == 0) {
            continue;
        }
        ignore0 = false;
        if (compress == piece_index) {
            // The piece before the gap has already written its colon, so one more completes the
            // "::"; at index 0 there is none and both are needed. 1:0:0:0:0:0:0:8 comes out as
            // "1:", ":" and "8", that is "1::8".
            output += piece_index == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string digits;
        // Drops leading zeros, and the test for empty digits makes a zero piece come out as "0"
        // instead of nothing.
        for (unsigned value = piece; digits.empty() || value != 0; value >>= 4) {
            digits.insert(digits.begin(), hex_digits[value & 0xF]);
        }
        output += digits;
        if (piece_index != 7) {
            output += ':';
        }
    }
    return output;
}

// Used for hosts of non-special schemes. They are neither lowered nor percent-decoded nor read as
// IPv4, so "A.Example" keeps its capitals and "1.2" stays text.
std::optional<std::string> parse_opaque_host(std::string_view input) {
    if (std::ranges::any_of(input, is_forbidden_host_code_point)) {
        return std::nullopt;
    }
    std::string output;
    percent_encode(output, input, in_c0_control_percent_encode_set);
    return output;
}

// NOTE: Unicode ToASCII (UTS #46) is not implemented, so a domain with non-ASCII code points fails
// instead of turning into Punycode. The application only deals in ASCII hosts. For ASCII input the
// standard's result is the input lower-cased, which is what this returns.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    if (std::ranges::any_of(domain, [](char c) { return static_cast<unsigned char>(c) > 0x7F; })) {
        return std::nullopt;
    }
    std::string result(domain);
    std::ranges::transform(result, result.begin(), ascii_lowercase);
    if (result.empty()) {
        return std::nullopt;
    }
    // The input has been percent-decoded by now, so "a%2Fb" arrives as "a/b" and is refused
    // instead of yielding a host with a slash in it.
    if (std::ranges::any_of(result, is_forbidden_domain_code_point)) {
        return std::nullopt;
    }
    return result;
}

// Returns the serialised host.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
    // Brackets announce an IPv6 address for every scheme, so this comes before the opaque case.
    // The brackets remain part of the stored host, which lets a port be appended directly.
    if (input.starts_with('[')) {
        if (!input.ends_with(']')) {
            return std::nullopt;
        }
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return std::nullopt;
        }
        return "[" + serialize_ipv6(*address) + "]";
    }
    if (is_opaque) {
        return parse_opaque_host(input);
    }
    const std::string domain = utf8_decode(percent_decode(input));
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain) {
        return std::nullopt;
    }
    if (ends_in_a_number(*ascii_domain)) {
        const auto ipv4 = parse_ipv4(*ascii_domain);
        // A domain that ends in a number has no way back to being a name: if it is not a valid
        // address, the whole host fails.
        if (!ipv4) {
            return std::nullopt;
        }
        return serialize_ipv4(*ipv4);
    }
    return ascii_domain;
}

// ---- URL parsing ----

bool is_special_scheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
           scheme == "wss";
}

bool is_windows_drive_letter(std::string_view s) {
    // The '|' is an old spelling of the colon; path_state rewrites it when the letter becomes the
    // first segment of a file path.
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}

// The letter must be a whole segment: "c:" and "c:/x" qualify, "c:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    return s.size() >= 2 && is_windows_drive_letter(s.substr(0, 2)) &&
           (s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#');
}

bool is_single_dot_segment(std::string_view segment) {
    return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
    // The dots may be percent-encoded in either case, so "%2E." climbs a level just as ".." does,
    // and writing the dots differently does not get past the path clean-up.
    return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
           equals_ignoring_ascii_case(segment, "%2e.") || equals_ignoring_ascii_case(segment, "%2e%2e");
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) {
        return;
    }
    if (!url.path.empty()) {
        url.path.pop_back();
    }
}

bool is_c0_control_or_space(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

bool is_ascii_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

// The basic URL parser without state override: one member function per state. A state returns false
// where the standard returns failure.
class BasicUrlParser {
public:
    // The base is borrowed, may be null and must stay alive while run() works. A parser serves for
    // one run, since run() moves its result out.
    BasicUrlParser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

    // The pointer advances after every state, so a state that wants its successor to see the same
    // character steps back by one first. The loop ends once a state has run at the end of the
    // input without stepping back, so the state functions must cope with the end marker.
    std::optional<Url> run() {
        const auto size = static_cast<std::ptrdiff_t>(input_.size());
        while (true) {
            if (!run_state()) {
                return std::nullopt;
            }
            if (pointer_ >= size) {
                return std::move(url_);
            }
            ++pointer_;
        }
    }

private:
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };

    // Going through unsigned char gives 0 to 255, so a byte of 0xFF cannot be taken for the end
    // marker.
    int c() const {
        if (pointer_ < 0 || pointer_ >= static_cast<std::ptrdiff_t>(input_.size())) {
            return eof;
        }
        return static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer_)]);
    }

    // The input after c; only used while c is not EOF.
    std::string_view remaining() const {
        return std::string_view(input_).substr(static_cast<std::size_t>(pointer_) + 1);
    }

    // The input from c to the end.
    std::string_view rest() const { return std::string_view(input_).substr(static_cast<std::size_t>(pointer_)); }

    bool is_special() const { return is_special_scheme(url_.scheme); }

    // Characters that end the authority, host, port and path parts.
    bool ends_component(int ch) const {
        return ch == eof || ch == '/' || ch == '?' || ch == '#' || (is_special() && ch == '\\');
    }

    bool run_state() {
        switch (state_) {
            case State::scheme_start:
                return scheme_start_state();
            case State::scheme:
                return scheme_state();
            case State::no_scheme:
                return no_scheme_state();
            case State::special_relative_or_authority:
                return special_relative_or_authority_state();
            case State::path_or_authority:
                return path_or_authority_state();
            case State::relative:
                return relative_state();
            case State::relative_slash:
                return relative_slash_state();
            case State::special_authority_slashes:
                return special_authority_slashes_state();
            case State::special_authority_ignore_slashes:
                return special_authority_ignore_slashes_state();
            case State::authority:
                return authority_state();
            case State::host:
                return host_state();
            case State::port:
                return port_state();
            case State::file:
                return file_state();
            case State::file_slash:
                return file_slash_state();
            case State::file_host:
                return file_host_state();
            case State::path_start:
                return path_start_state();
            case State::path:
                return path_state();
            case State::opaque_path:
                return opaque_path_state();
            case State::query:
                return query_state();
            case State::fragment:
                return fragment_state();
        }
        return false;
    }

    void start_query() {
        url_.query.emplace();
        state_ = State::query;
    }

    void start_fragment() {
        url_.fragment.emplace();
        state_ = State::fragment;
    }

    // Needs a base; the states that call it are reached only when there is one.
    void copy_base_authority() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    bool scheme_start_state() {
        if (is_ascii_alpha(c())) {
            buffer_ += ascii_lowercase(static_cast<char>(c()));
            state_ = State::scheme;
        } else {
            state_ = State::no_scheme;
            --pointer_;
        }
        return true;
    }

    bool scheme_state() {
        if (is_ascii_alphanumeric(c()) || c() == '+' || c() == '-' || c() == '.') {
            buffer_ += ascii_lowercase(static_cast<char>(c()));
        } else if (c() == ':') {
            // The scheme is set before the branches below because is_special() reads it from the
            // URL being built.
            url_.scheme = std::move(buffer_);
            buffer_.clear();
            if (url_.scheme == "file") {
                state_ = State::file;
            } else if (is_special() && base_ != nullptr && base_->scheme == url_.scheme) {
                state_ = State::special_relative_or_authority;
            } else if (is_special()) {
                state_ = State::special_authority_slashes;
            } else if (remaining().starts_with('/')) {
                state_ = State::path_or_authority;
                ++pointer_;
            } else {
                url_.opaque_path.emplace();
                state_ = State::opaque_path;
            }
        } else {
            // Not a scheme after all: read the whole input again as a relative reference.
            buffer_.clear();
            state_ = State::no_scheme;
            // The loop's increment then brings the pointer to 0.
            pointer_ = -1;
        }
        return true;
    }

    bool no_scheme_state() {
        // A relative reference needs a base, and a base with an opaque path, such as "mailto:a",
        // has no segments to resolve against, so it accepts nothing but a new fragment.
        if (base_ == nullptr || (base_->opaque_path && c() != '#')) {
            return false;
        }
        if (base_->opaque_path && c() == '#') {
            url_.scheme = base_->scheme;
            url_.opaque_path = base_->opaque_path;
            url_.query = base_->query;
            start_fragment();
        } else if (base_->scheme != "file") {
            state_ = State::relative;
            --pointer_;
        } else {
            state_ = State::file;
            --pointer_;
        }
        return true;
    }

    bool special_relative_or_authority_state() {
        if (c() == '/' && remaining().starts_with('/')) {
            state_ = State::special_authority_ignore_slashes;
            ++pointer_;
        } else {
            state_ = State::relative;
            --pointer_;
        }
        return true;
    }

    bool path_or_authority_state() {
        // The first slash is already behind; a second one means that an authority follows.
        if (c() == '/') {
            state_ = State::authority;
        } else {
            state_ = State::path;
            --pointer_;
        }
        return true;
    }

    bool relative_state() {
        url_.scheme = base_->scheme;
        if (c() == '/' || (is_special() && c() == '\\')) {
            state_ = State::relative_slash;
            return true;
        }
        copy_base_authority();
        url_.path = base_->path;
        url_.query = base_->query;
        if (c() == '?') {
            start_query();
        } else if (c() == '#') {
            start_fragment();
        } else if (c() != eof) {
            url_.query.reset();
            shorten_path(url_);
            state_ = State::path;
            --pointer_;
        }
        return true;
    }

    bool relative_slash_state() {
        if (is_special() && (c() == '/' || c() == '\\')) {
            state_ = State::special_authority_ignore_slashes;
        } else if (c() == '/') {
            state_ = State::authority;
        } else {
            copy_base_authority();
            state_ = State::path;
            --pointer_;
        }
        return true;
    }

    bool special_authority_slashes_state() {
        state_ = State::special_authority_ignore_slashes;
        if (c() == '/' && remaining().starts_with('/')) {
            ++pointer_;
        } else {
            --pointer_;
        }
        return true;
    }

    bool special_authority_ignore_slashes_state() {
        // Passes over any number of further slashes or backslashes before the authority begins.
        if (c() != '/' && c() != '\\') {
            state_ = State::authority;
            --pointer_;
        }
        return true;
    }

    bool authority_state() {
        if (c() == '@') {
            // Only the last '@' ends the userinfo; earlier ones belong to it.
            if (at_sign_seen_) {
                // Restores the '@' that an earlier pass took for the end of the userinfo. In
                // "a@b:c:d@h" the user name becomes "a%40b" and the password "c%3Ad", as only the
                // first colon separates them.
                buffer_.insert(0, "%40");
            }
            at_sign_seen_ = true;
            for (const char code_point : buffer_) {
                if (code_point == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                std::string& target = password_token_seen_ ? url_.password : url_.username;
                percent_encode(target, std::string_view(&code_point, 1), in_userinfo_percent_encode_set);
            }
            buffer_.clear();
        } else if (ends_component(c())) {
            if (at_sign_seen_ && buffer_.empty()) {
                return false;
            }
            // Go back and read what followed the userinfo as the host.
            pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
            buffer_.clear();
            state_ = State::host;
        } else {
            buffer_ += static_cast<char>(c());
        }
        return true;
    }

    bool host_state() {
        // Colons inside brackets belong to an IPv6 address: in "[::1]:8080" only the last one
        // starts the port.
        if (c() == ':' && !inside_brackets_) {
            if (buffer_.empty()) {
                return false;
            }
            auto host = parse_host(buffer_, !is_special());
            if (!host) {
                return false;
            }
            url_.host = std::move(host);
            buffer_.clear();
            state_ = State::port;
        } else if (ends_component(c())) {
            // Lets the path start state see the character that ended the host, which may already
            // open a query or fragment.
            --pointer_;
            if (is_special() && buffer_.empty()) {
                return false;
            }
            auto host = parse_host(buffer_, !is_special());
            if (!host) {
                return false;
            }
            url_.host = std::move(host);
            buffer_.clear();
            state_ = State::path_start;
        } else {
            if (c() == '[') {
                inside_brackets_ = true;
            } else if (c() == ']') {
                inside_brackets_ = false;
            }
            buffer_ += static_cast<char>(c());
        }
        return true;
    }

    bool port_state() {
        if (is_ascii_digit(c())) {
            buffer_ += static_cast<char>(c());
            return true;
        }
        if (!ends_component(c())) {
            return false;
        }
        if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (const char digit : buffer_) {
                port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                // Checking after every digit keeps the number small however many digits follow:
                // before the test it is at most 65535 * 10 + 9.
                if (port > 65535) {
                    return false;
                }
            }
            if (default_port(url_.scheme) == port) {
                url_.port.reset();
            } else {
                url_.port = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
        }
        state_ = State::path_start;
        --pointer_;
        return true;
    }

    bool file_state() {
        url_.scheme = "file";
        url_.host = "";
        if (c() == '/' || c() == '\\') {
            state_ = State::file_slash;
        } else if (base_ != nullptr && base_->scheme == "file") {
            // As in the relative state, the base is copied first and the reference then replaces
            // parts of it.
            url_.host = base_->host;
            url_.path = base_->path;
            url_.query = base_->query;
            if (c() == '?') {
                start_query();
            } else if (c() == '#') {
                start_fragment();
            } else if (c() != eof) {
                url_.query.reset();
                if (!starts_with_windows_drive_letter(rest())) {
                    shorten_path(url_);
                } else {
                    url_.path.clear();  // a drive letter starts a new absolute path
                }
                state_ = State::path;
                --pointer_;
            }
        } else {
            state_ = State::path;
            --pointer_;
        }
        return true;
    }

    bool file_slash_state() {
        if (c() == '/' || c() == '\\') {
            state_ = State::file_host;
            return true;
        }
        if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            // "/path" against a file URL on a drive stays on that drive.
            if (!starts_with_windows_drive_letter(rest()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0])) {
                url_.path.push_back(base_->path[0]);
            }
        }
        state_ = State::path;
        --pointer_;
        return true;
    }

    bool file_host_state() {
        if (c() != eof && c() != '/' && c() != '\\' && c() != '?' && c() != '#') {
            buffer_ += static_cast<char>(c());
            return true;
        }
        // Done once for the branches below, which all move on to a state that must see the
        // terminating character again.
        --pointer_;
        if (is_windows_drive_letter(buffer_)) {
            // "file://c:/" names a drive, not a host; the path state picks up the buffer.
            state_ = State::path;
        } else if (buffer_.empty()) {
            url_.host = "";
            state_ = State::path_start;
        } else {
            auto host = parse_host(buffer_, !is_special());
            if (!host) {
                return false;
            }
            if (*host == "localhost") {
                host->clear();
            }
            url_.host = std::move(host);
            buffer_.clear();
            state_ = State::path_start;
        }
        return true;
    }

    bool path_start_state() {
        if (is_special()) {
            state_ = State::path;
            if (c() != '/' && c() != '\\') {
                --pointer_;
            }
        } else if (c() == '?') {
            start_query();
        } else if (c() == '#') {
            start_fragment();
        } else if (c() != eof) {
            state_ = State::path;
            if (c() != '/') {
                --pointer_;
            }
        }
        return true;
    }

    bool path_state() {
        // A segment is finished by a slash, '?', '#' or the end. Until then its bytes gather in
        // the buffer, already encoded.
        const bool slash = c() == '/' || (is_special() && c() == '\\');
        if (!slash && c() != eof && c() != '?' && c() != '#') {
            const char code_point = static_cast<char>(c());
            percent_encode(buffer_, std::string_view(&code_point, 1), in_path_percent_encode_set);
            return true;
        }
        if (is_double_dot_segment(buffer_)) {
            shorten_path(url_);
            // "/a/.." leaves "/", not an empty path.
            if (!slash) {
                url_.path.emplace_back();
            }
        } else if (is_single_dot_segment(buffer_)) {
            // A last segment of "." leaves an empty one behind, so "/a/." becomes "/a/". In the
            // middle of a path it simply disappears.
            if (!slash) {
                url_.path.emplace_back();
            }
        } else {
            // Only the first segment of a file path can be a drive, so "C|" is normalised to "C:"
            // there and left alone further along.
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) {
                buffer_[1] = ':';
            }
            url_.path.push_back(buffer_);
        }
        buffer_.clear();
        if (c() == '?') {
            start_query();
        } else if (c() == '#') {
            start_fragment();
        }
        return true;
    }

    bool opaque_path_state() {
        if (c() == '?') {
            start_query();
        } else if (c() == '#') {
            start_fragment();
        } else if (c() == ' ') {
            // A space right before '?' or '#' is encoded so that the path does not end in a space.
            const std::string_view after = remaining();
            *url_.opaque_path += (after.starts_with('?') || after.starts_with('#')) ? "%20" : " ";
        } else if (c() != eof) {
            const char code_point = static_cast<char>(c());
            percent_encode(*url_.opaque_path, std::string_view(&code_point, 1), in_c0_control_percent_encode_set);
        }
        return true;
    }

    bool query_state() {
        if (c() == '#' || c() == eof) {
            const PercentEncodeSet set =
                is_special() ? in_special_query_percent_encode_set : in_query_percent_encode_set;
            // The query is collected raw and encoded in one go when it ends, with the set that
            // fits the scheme.
            percent_encode(*url_.query, buffer_, set);
            buffer_.clear();
            if (c() == '#') {
                start_fragment();
            }
        } else {
            buffer_ += static_cast<char>(c());
        }
        return true;
    }

    bool fragment_state() {
        if (c() != eof) {
            const char code_point = static_cast<char>(c());
            percent_encode(*url_.fragment, std::string_view(&code_point, 1), in_fragment_percent_encode_set);
        }
        return true;
    }

    std::string input_;
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    std::string buffer_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
    std::ptrdiff_t pointer_ = 0;
};

}  // namespace

bool Url::is_special() const {
    return is_special_scheme(scheme);
}

std::string Url::serialize(bool exclude_fragment) const {
    std::string output = scheme + ":";
    if (host) {
        output += "//";
        // The '@' is written when either part is present, so a password without a user name gives
        // ":secret@" and reads back the same way.
        if (!username.empty() || !password.empty()) {
            output += username;
            if (!password.empty()) {
                output += ":" + password;
            }
            output += "@";
        }
        output += *host;
        if (port) {
            output += ":" + std::to_string(*port);
        }
    }
    // Keeps "web+demo:/.//not-a-host/" from reading back with "not-a-host" as its host.
    if (!host && !opaque_path && path.size() > 1 && path[0].empty()) {
        output += "/.";
    }
    output += pathname();
    if (query) {
        output += "?" + *query;
    }
    if (!exclude_fragment && fragment) {
        output += "#" + *fragment;
    }
    return output;
}

std::string Url::origin() const {
    if (scheme == "blob") {
        const auto path_url = parse(pathname());
        if (path_url && (path_url->scheme == "http" || path_url->scheme == "https" || path_url->scheme == "file")) {
            return path_url->origin();
        }
        return "null";
    }
    if (scheme == "ftp" || scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss") {
        std::string output = scheme + "://" + host.value_or("");
        if (port) {
            output += ":" + std::to_string(*port);
        }
        return output;
    }
    // Every other scheme, file included, has an opaque origin.
    return "null";
}

// Each segment is preceded by a slash, so a final empty segment shows as a trailing slash: "a" and
// "" give "/a/".
std::string Url::pathname() const {
    if (opaque_path) {
        return *opaque_path;
    }
    std::string output;
    for (const std::string& segment : path) {
        output += "/";
        output += segment;
    }
    return output;
}

// An empty input fails without a base; with a hierarchical one it yields the base minus its
// fragment.
std::optional<Url> parse(std::string_view input, const Url* base) {
    std::string text = utf8_decode(input);
    const auto first = std::ranges::find_if_not(text, is_c0_control_or_space);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), is_c0_control_or_space).base();
    // For blank text the forward search ends at the end and the backward one at the beginning, so
    // the comparison guards against building a string from a reversed range.
    text = first < last ? std::string(first, last) : std::string();
    std::erase_if(text, is_ascii_tab_or_newline);
    return BasicUrlParser(std::move(text), base).run();
}

// Returns nothing for schemes without a default port, file among them; comparing that with a
// parsed port is false, so the port is kept.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "ftp") {
        return 21;
    }
    if (scheme == "http" || scheme == "ws") {
        return 80;
    }
    if (scheme == "https" || scheme == "wss") {
        return 443;
    }
    return std::nullopt;
}

std::string percent_encode_form(std::string_view value) {
    std::string output;
    // Broken UTF-8 is replaced before encoding, so an invalid byte comes out as "%EF%BF%BD", and a
    // space becomes '+'.
    percent_encode(output, utf8_decode(value), in_form_percent_encode_set, true);
    return output;
}

std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view input) {
    const auto decode = [](std::string_view part) {
        std::string spaced(part);
        // Has to come before percent-decoding, otherwise a real plus sign sent as "%2B" would turn
        // into a space.
        std::ranges::replace(spaced, '+', ' ');
        return utf8_decode(percent_decode(spaced));
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string_view sequence : strictly_split(input, '&')) {
        // Skips the gaps left by doubled, leading or trailing ampersands, so "a=1&&b" gives two
        // pairs, the second with an empty value.
        if (sequence.empty()) {
            continue;
        }
        // The first '=' divides name and value, and later ones stay in the value: "a=b=c" is "a"
        // with "b=c".
        const std::size_t equals = sequence.find('=');
        const std::string_view name = sequence.substr(0, equals);
        const std::string_view value =
            equals == std::string_view::npos ? std::string_view() : sequence.substr(equals + 1);
        pairs.emplace_back(decode(name), decode(value));
    }
    return pairs;
}

std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs) {
    std::string output;
    for (const auto& [name, value] : pairs) {
        // Even a pair of empty strings writes an '=', so the output is empty only before the first
        // pair.
        if (!output.empty()) {
            output += '&';
        }
        output += percent_encode_form(name);
        output += '=';
        output += percent_encode_form(value);
    }
    return output;
}

}  // namespace lumetra::url
