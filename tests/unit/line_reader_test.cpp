/*
 * Checks how LineReader cuts a stream into lines when chunk borders fall anywhere, and when it
 * gives up on a line that is too long. feed_all pushes the chunks through one reader, so text left
 * over from one chunk is carried into the next. The limit is tested in both modes, with and
 * without the line feed counted. A last test covers the prefix check for data lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "broker/line_reader.h"

namespace lumetra {
namespace {

struct Collected {
    std::vector<std::string> lines;
    LineReader::Status status = LineReader::Status::more;
};

// Stops at the first status other than more, as a caller would, so status is that of the last
// chunk fed and lines holds what came out up to then.
Collected feed_all(std::size_t limit, const std::vector<std::string>& chunks,
                   LineReader::LineFeed line_feed = LineReader::LineFeed::counted) {
    LineReader reader(limit, line_feed);
    Collected out;
    for (const auto& chunk : chunks) {
        out.status = reader.feed(chunk, [&](std::string_view line) {
            // Copies the text, because the view need not stay valid once the callback returns.
            out.lines.emplace_back(line);
            return net::Flow::proceed;
        });
        if (out.status != LineReader::Status::more) {
            break;
        }
    }
    return out;
}

// Lines keep their line feed, and a carriage return before it stays too. An empty chunk changes
// nothing: "x", "", "y\nz" still joins to "xy\n".
TEST(LineReader, JoinsAndSplits) {
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"da", "ta: x", "\n"}, {"data: x\n"}},
        {{"a\nb\n", "c"}, {"a\n", "b\n"}},  // a tail without a line feed is not a line
        {{"\n\n"}, {"\n", "\n"}},
        {{"a\r\n"}, {"a\r\n"}},
        {{"x", "", "y\nz", "\n"}, {"xy\n", "z\n"}},
    };
    for (const auto& c : cases) {
        auto got = feed_all(100, c.chunks);
        EXPECT_EQ(got.status, LineReader::Status::more);
        EXPECT_EQ(got.lines, c.lines);
    }
}

TEST(LineReader, LimitCountsTheLineFeed) {
    const std::size_t limit = 16;
    // With a limit of 16, exact is 15 letters plus the line feed, 16 bytes in all, and over is 17.
    // Cutting exact after 5 bytes must not change the result.
    const std::string exact = std::string(limit - 1, 'a') + "\n";
    const std::string over = std::string(limit, 'a') + "\n";
    EXPECT_EQ(feed_all(limit, {exact}).lines.size(), 1U);
    EXPECT_EQ(feed_all(limit, {exact.substr(0, 5), exact.substr(5)}).lines.size(), 1U);
    EXPECT_EQ(feed_all(limit, {over}).status, LineReader::Status::overflow);
    // The one byte too many may arrive alone.
    EXPECT_EQ(feed_all(limit, {std::string(limit, 'a'), "\n"}).status, LineReader::Status::overflow);
    // A finished line frees the buffer for the next.
    EXPECT_EQ(feed_all(limit, {exact + exact}).lines.size(), 2U);
}

TEST(LineReader, LimitWithoutTheLineFeed) {
    const std::size_t limit = 16;
    constexpr auto not_counted = LineReader::LineFeed::not_counted;
    // Here 16 letters fit although the line is 17 bytes long with its line feed; the 17th letter
    // is what overflows.
    const std::string exact = std::string(limit, 'a') + "\n";
    EXPECT_EQ(feed_all(limit, {exact}, not_counted).lines.size(), 1U);
    EXPECT_EQ(feed_all(limit, {exact.substr(0, 9), exact.substr(9)}, not_counted).lines.size(), 1U);
    EXPECT_EQ(feed_all(limit, {std::string(limit + 1, 'a') + "\n"}, not_counted).status, LineReader::Status::overflow);
    // An unfinished line past the limit is refused at once, before its line feed arrives.
    EXPECT_EQ(feed_all(limit, {std::string(limit + 1, 'a')}, not_counted).status, LineReader::Status::overflow);
}

TEST(LineReader, StopEndsTheFeed) {
    LineReader reader(100);
    int seen = 0;
    auto status = reader.feed("a\nb\nc\n", [&](std::string_view) {
        ++seen;
        return net::Flow::stop;
    });
    EXPECT_EQ(status, LineReader::Status::stopped);
    // The chunk holds three lines, but the callback must not be called again after it asks to
    // stop.
    EXPECT_EQ(seen, 1);
}

TEST(LineReader, DataPrefix) {
    // The colon right after "data" decides: nothing need follow it, but the match is
    // case-sensitive and must start at the first character.
    EXPECT_TRUE(is_data_line("data:\n"));
    EXPECT_TRUE(is_data_line("data: {}\n"));
    EXPECT_FALSE(is_data_line("data\n"));
    EXPECT_FALSE(is_data_line(": data:\n"));
    EXPECT_FALSE(is_data_line("Data: x\n"));
    EXPECT_FALSE(is_data_line("event: data\n"));
}

}  // namespace
}  // namespace lumetra
