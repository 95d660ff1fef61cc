#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace lumetra {

// Splits a byte stream at line feeds under a per-line limit, which either counts the line feed itself or only
// the bytes before it. Holds at most the one unfinished line; a line that lies whole inside a chunk is handed
// over without being copied.
class LineReader {
public:
    enum class Status { more, overflow, stopped };
    enum class LineFeed { counted, not_counted };

    explicit LineReader(std::size_t line_limit, LineFeed line_feed = LineFeed::counted)
        : limit_(line_limit), line_feed_counts_(line_feed == LineFeed::counted) {}

    // `on_line` receives each complete line with its line feed and answers whether to go on.
    template <class OnLine>
    Status feed(std::string_view chunk, OnLine&& on_line) {
        while (!chunk.empty()) {
            const void* found = std::memchr(chunk.data(), '\n', chunk.size());
            const std::size_t piece = found != nullptr
                                          ? static_cast<std::size_t>(static_cast<const char*>(found) - chunk.data()) + 1
                                          : chunk.size();
            const std::size_t counted = found != nullptr && !line_feed_counts_ ? piece - 1 : piece;
            if (counted > limit_ - pending_.size()) {
                return Status::overflow;
            }
            if (found == nullptr) {
                pending_.append(chunk);
                return Status::more;
            }
            net::Flow flow;
            if (pending_.empty()) {
                flow = on_line(chunk.substr(0, piece));
            } else {
                pending_.append(chunk.substr(0, piece));
                flow = on_line(std::string_view(pending_));
                pending_.clear();
            }
            if (flow == net::Flow::stop) {
                return Status::stopped;
            }
            chunk.remove_prefix(piece);
        }
        return Status::more;
    }

private:
    std::size_t limit_;
    bool line_feed_counts_;
    std::string pending_;
};

// The one prefix that makes a line count as an event.
inline bool is_data_line(std::string_view line) {
    return line.starts_with("data:");
}

}  // namespace lumetra
