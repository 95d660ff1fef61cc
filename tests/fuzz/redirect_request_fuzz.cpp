// libFuzzer target: the request line that reaches the sign-in's loopback listener. Parsing must not crash,
// and a line is only ever accepted as a GET of the redirect path that carries a well-formed code.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hosted/desktop_login.h"

namespace {

const lumetra::desktop_login::ExpectedRedirect& expected() {
    static const lumetra::desktop_login::ExpectedRedirect value{
        "http://127.0.0.1:50123/lumetra-auth", "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCde", "https://localhost:8443"};
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The listener hands over at most this much, up to the first line feed.
    if (size > lumetra::desktop_login::request_line_limit) {
        return 0;
    }
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto code = lumetra::desktop_login::redirect_code(line, expected());
    if (code && (!lumetra::desktop_login::callback_code(*code) || !line.starts_with("GET /lumetra-auth?"))) {
        std::abort();
    }
    return 0;
}
