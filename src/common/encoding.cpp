/*
 * Encodes with OpenSSL's standard base64, then strips the padding and swaps the two characters the
 * URL alphabet changes.
 */
#include "common/encoding.h"

#include <openssl/evp.h>

namespace lumetra {

std::string base64url(std::span<const unsigned char> bytes) {
    // Four characters per started group of three bytes: 32 bytes give 44.
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    while (!out.empty() && out.back() == '=') {
        out.pop_back();
    }
    for (char& c : out) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return out;
}

}  // namespace lumetra
