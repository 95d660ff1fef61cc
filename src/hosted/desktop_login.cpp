/*
 * Prepares a browser sign-in with PKCE and checks the redirect that ends it. Random bytes become a
 * base64url secret, and challenge_of hashes a verifier into the form that may travel in the
 * authorization address. That address also carries the state and the loopback redirect address.
 * When the browser comes back, redirect_code compares the request line with the expected values
 * and yields the code only if every check passes.
 */
#include "hosted/desktop_login.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/encoding.h"
#include "common/text.h"
#include "net/url.h"

// The sign-in's keys and addresses: PKCE, the authorization address, the redirect's request line.
namespace lumetra::desktop_login {

std::atomic<bool> SIGN_IN_RUNNING{false};  // NOLINT(readability-identifier-naming): the flag's given name

namespace {

constexpr std::size_t secret_bytes = 32;
// 32 bytes encode to 44 base64 characters, the last of them padding, which base64url drops; a
// SHA-256 digest has the same length.
constexpr std::size_t key_length = 43;
constexpr std::string_view base64url_punctuation = "-_";
// The question mark belongs to the prefix, so a target without a query, or with a longer path,
// does not match.
constexpr std::string_view redirect_target_prefix = "/lumetra-auth?";

// The request line without its trailing white space, or none when nothing else is left.
std::optional<std::string_view> without_trailing_space(std::string_view line) {
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    // Only the end is cut: leading white space stays, so the method check later refuses such a
    // line. The pointer difference is valid because the trimmed view lies inside `line`.
    return line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size());
}

}  // namespace

bool valid_key(std::string_view text) {
    return text.size() == key_length && only_alnum_and(text, base64url_punctuation);
}

bool callback_code(std::string_view code) {
    return valid_key(code);
}

Result<std::string> secret() {
    std::array<unsigned char, secret_bytes> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return fail(std::string(secret_failed));
    }
    std::string text = base64url(bytes);
    // Wipes the raw bytes from the stack with a call the compiler may not drop as a dead store;
    // the returned text still holds the secret.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return text;
}

std::string challenge_of(std::string_view verifier) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &size, EVP_sha256(), nullptr);
    // The array has room for the largest digest, so only the `size` bytes written are encoded;
    // including the rest would change the challenge.
    return base64url(std::span(digest.data(), size));
}

std::string redirect_uri_for(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(redirect_path);
}

std::string authorization_address(std::string_view service_origin, std::string_view challenge,
                                  std::string_view redirect_uri, std::string_view state) {
    const std::string origin(service_origin);
    const std::vector<std::pair<std::string, std::string>> query = {
        {"client_id", std::string(client_id)},
        {"response_type", "code"},
        {"scope", std::string(scope)},
        {"resource", origin + std::string(resource_path)},
        {"code_challenge_method", "S256"},
        {"code_challenge", std::string(challenge)},
        {"redirect_uri", std::string(redirect_uri)},
        {"state", std::string(state)},
    };
    return origin + std::string(authorization_path) + "?" + url::form_urlencode(query);
}

std::optional<std::string> redirect_code(std::string_view request_line, const ExpectedRedirect& expected) {
    if (!is_valid_utf8(request_line)) {
        return std::nullopt;
    }
    const auto line = without_trailing_space(request_line);
    if (!line) {
        return std::nullopt;
    }
    // Exactly three parts between single spaces.
    const std::size_t first = line->find(' ');
    // Without a first space `second` is npos too, so one test covers both. A doubled space, as in
    // "GET  /x HTTP/1.1", leaves a third one and is refused.
    const std::size_t second = first == std::string_view::npos ? first : line->find(' ', first + 1);
    if (second == std::string_view::npos || line->find(' ', second + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view method = line->substr(0, first);
    const std::string_view target = line->substr(first + 1, second - first - 1);
    const std::string_view version = line->substr(second + 1);
    if (method != "GET" || target.size() < redirect_target_prefix.size() ||
        !target.starts_with(redirect_target_prefix) || (version != "HTTP/1.0" && version != "HTTP/1.1")) {
        return std::nullopt;
    }

    // The target is only a path and query, so it is resolved against the redirect address before
    // its query can be read.
    const auto base = url::parse(expected.redirect_uri);
    const auto resolved = base ? url::parse(target, &*base) : std::nullopt;
    if (!resolved) {
        return std::nullopt;
    }
    std::optional<std::string> iss;
    std::optional<std::string> code;
    std::optional<std::string> state;
    for (auto& [name, value] : url::form_urldecode(resolved->query.value_or(""))) {
        std::optional<std::string>* slot = name == "iss"     ? &iss
                                           : name == "code"  ? &code
                                           : name == "state" ? &state
                                                             : nullptr;
        // An unknown parameter or a repeated one refuses the whole redirect, so there is never a
        // choice between two values.
        if (slot == nullptr || slot->has_value()) {
            return std::nullopt;
        }
        *slot = std::move(value);
    }
    if (!state || *state != expected.state || !iss || *iss != expected.service_origin || !code ||
        !callback_code(*code)) {
        return std::nullopt;
    }
    return code;
}

}  // namespace lumetra::desktop_login
