#pragma once

#include <span>
#include <string>

namespace lumetra {

// base64url (RFC 4648, section 5) without padding.
std::string base64url(std::span<const unsigned char> bytes);

}  // namespace lumetra
