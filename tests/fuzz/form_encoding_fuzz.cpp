// Form encoding of arbitrary name-value pairs: the output holds only the form's safe bytes and percent
// escapes, splits back into the same number of pairs, and decodes back to each name and value (text that is
// not UTF-8 decodes to text that encodes the same way).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/text.h"
#include "net/url.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

int hex(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;  // the encoder writes upper-case digits only
}

std::string decoded(std::string_view encoded) {
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '%') {
            require(i + 2 < encoded.size() && hex(encoded[i + 1]) >= 0 && hex(encoded[i + 2]) >= 0);
            out += static_cast<char>(hex(encoded[i + 1]) * 16 + hex(encoded[i + 2]));
            i += 2;
        } else {
            const bool safe = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '*' ||
                              c == '-' || c == '.' || c == '_' || c == '+';
            require(safe);
            out += c == '+' ? ' ' : c;
        }
    }
    return out;
}

void check_round_trip(const std::string& original, std::string_view encoded) {
    const std::string back = decoded(encoded);
    if (lumetra::is_valid_utf8(original)) {
        require(back == original);
    } else {
        require(lumetra::is_valid_utf8(back) && lumetra::url::percent_encode_form(back) == encoded);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Zero bytes separate the names and values, alternately.
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    while (!input.empty()) {
        const std::size_t name_end = input.find('\0');
        std::string name(input.substr(0, name_end));
        input = name_end == std::string_view::npos ? std::string_view() : input.substr(name_end + 1);
        const std::size_t value_end = input.find('\0');
        std::string value(input.substr(0, value_end));
        input = value_end == std::string_view::npos ? std::string_view() : input.substr(value_end + 1);
        pairs.emplace_back(std::move(name), std::move(value));
    }

    const std::string form = lumetra::url::form_urlencode(pairs);
    std::string_view rest = form;
    for (const auto& [name, value] : pairs) {
        const std::size_t amp = rest.find('&');
        const std::string_view sequence = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const std::size_t equals = sequence.find('=');
        require(equals != std::string_view::npos);
        check_round_trip(name, sequence.substr(0, equals));
        check_round_trip(value, sequence.substr(equals + 1));
    }
    require(rest.empty());
    return 0;
}
