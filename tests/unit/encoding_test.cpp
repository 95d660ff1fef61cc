/*
 * Compares base64url with known encodings of zero to four bytes.
 */
#include "common/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace lumetra {
namespace {

TEST(Base64, EncodesUrlSafeWithoutPadding) {
    // The bytes fb ff split into 62, 63 and a zero-filled 60, giving "-_8": both URL-safe
    // characters and no padding.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"\xfb\xff", "-_8"},
        {"\xff\xfe\xfd", "__79"},
    };
    for (const auto& [bytes, encoded] : cases) {
        const std::span data(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EXPECT_EQ(base64url(data), encoded) << "bytes \"" << bytes << "\"";
    }
}

}  // namespace
}  // namespace lumetra
