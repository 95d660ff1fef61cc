#pragma once

#include <chrono>
#include <string>
#include <string_view>

// What the watch's parts share: how long a stream that failed waits before it opens again (doubling up to the
// last wait), and the identifier of a crew room's notice.
namespace lumetra::app {

constexpr auto first_retry = std::chrono::seconds(5);
constexpr auto last_retry = std::chrono::seconds(60);

constexpr std::string_view room_notice = "room-";

inline std::string room_notice_id(std::string_view agent, std::string_view session) {
    return std::string(room_notice) + std::string(agent) + "-" + std::string(session);
}

}  // namespace lumetra::app
