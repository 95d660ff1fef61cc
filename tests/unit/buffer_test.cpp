#include <gtest/gtest.h>

#include <string>

#include "common/buffer.h"

namespace lumetra {
namespace {

TEST(Buffer, KeepsEveryByteAcrossGrowth) {
    Buffer buffer;
    std::string expected;
    // Odd-sized pieces cross the small-block and the mapped sizes, and several remaps.
    for (int i = 0; expected.size() < std::size_t{9} * 1024 * 1024; ++i) {
        std::string piece(static_cast<std::size_t>(4093 + i % 7919), static_cast<char>('a' + i % 26));
        buffer.append(piece);
        expected += piece;
    }
    buffer.append("");
    ASSERT_EQ(buffer.size(), expected.size());
    EXPECT_TRUE(buffer.view() == expected);

    Buffer moved = std::move(buffer);
    EXPECT_EQ(moved.size(), expected.size());
    EXPECT_EQ(buffer.size(), 0U);  // NOLINT(bugprone-use-after-move): a moved-from buffer is empty
    Buffer small;
    small.append("x");
    small = std::move(moved);
    EXPECT_TRUE(small.view() == expected);
}

}  // namespace
}  // namespace lumetra
