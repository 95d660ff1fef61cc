#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/notices.h"
#include "app/notifications.h"
#include "broker/crew.h"
#include "broker/line_stream.h"

// Crew rooms where the user awaits an answer, each followed by a stream of its own until the answer came.
namespace lumetra::app {

void NotificationWatch::room_opened(std::string_view agent, std::string_view session) {
    // A room read while the user looks elsewhere is only the open room following its changes.
    if (!notifier_ || !notifier_->application_focused()) {
        return;
    }
    const std::string id = room_notice_id(agent, session);
    if (std::erase(shown_, id) != 0) {
        notifier_->withdraw(id);
    }
}

// A room followed for one session: its stream, and one history read at a time on a worker.
struct NotificationWatch::RoomFollow {
    SessionKey key;
    std::string agent;
    std::string session;
    std::string followed;  // its entry among the rooms followed
    std::mutex mutex;
    bool reading = false;
    bool read_again = false;
    std::atomic<bool> done{false};  // nothing more is awaited there, or the session is gone
};

void NotificationWatch::follow_replies() {
    if (!notifier_) {
        return;
    }
    const auto key = broker_.current();
    if (!key) {
        return;
    }
    const auto awaited = awaited_replies(broker_, *key);
    if (!awaited) {
        return;
    }
    for (const AwaitedReply& one : *awaited) {
        auto room = std::make_shared<RoomFollow>();
        room->key = *key;
        room->agent = one.agent;
        room->session = one.session;
        room->followed = std::to_string(key->generation) + ":" + one.agent + ":" + one.session;
        {
            std::lock_guard lock(mutex_);
            if (std::ranges::find(followed_, room->followed) != followed_.end()) {
                continue;
            }
            followed_.push_back(room->followed);
        }
        // The stream holds its thread most of the time; at most one per room awaiting an answer.
        std::thread([this, room] { follow(room); }).detach();
    }
}

void NotificationWatch::follow(const std::shared_ptr<RoomFollow>& room) {
    auto retry = first_retry;
    while (!room->done && still_current(broker_, room->key.generation, connection_changed)) {
        LineStream stream = room_events_stream(room->key, room->agent, room->session, [this, room] {
            read_room(room);
            return net::Flow::proceed;
        });
        // What the room said before the stream was open is read once it is.
        stream.head_check = [this, room, check = std::move(stream.head_check)](const net::ReplyHead& head) {
            auto ok = check(head);
            if (ok) {
                read_room(room);
            }
            return ok;
        };
        stream.wanted = [room] { return !room->done; };
        const auto started = std::chrono::steady_clock::now();
        (void)read_line_stream(broker_, room_events_request(broker_, room->key.token, room->agent, room->session),
                               stream);
        if (room->done) {
            break;
        }
        if (std::chrono::steady_clock::now() - started >= last_retry) {
            retry = first_retry;  // a stream that ran long opens again at once
            continue;
        }
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, retry);
        retry = std::min<std::chrono::seconds>(retry * 2, last_retry);
    }
    {
        std::lock_guard lock(mutex_);
        std::erase(followed_, room->followed);
    }
    // A message sent there since the answer came is followed afresh.
    follow_replies();
}

void NotificationWatch::read_room(const std::shared_ptr<RoomFollow>& room) {
    {
        std::lock_guard lock(room->mutex);
        if (room->reading) {
            room->read_again = true;
            return;
        }
        room->reading = true;
    }
    if (!workers_.spawn([this, room] {
            while (read_room_once(*room)) {
            }
        })) {
        std::lock_guard lock(room->mutex);
        room->reading = false;
    }
}

bool NotificationWatch::read_room_once(RoomFollow& room) {
    if (!room.done) {
        std::vector<std::string> waiting;
        if (auto awaited = awaited_replies(broker_, room.key)) {
            for (const AwaitedReply& one : *awaited) {
                if (one.agent == room.agent && one.session == room.session) {
                    waiting.push_back(one.request_id);
                }
            }
        }
        if (auto items =
                waiting.empty() ? Result<Json>(Json()) : room_history(broker_, room.key, room.agent, room.session)) {
            std::size_t came = 0;
            for (const std::string& request_id : waiting) {
                if (answered(*items, request_id)) {
                    reply_arrived(broker_, room.key, request_id);
                    ++came;
                }
            }
            if (came != 0) {
                // Named as the page names the agent; the roster is read only for this.
                std::string name = room.agent;
                if (auto rooms = room_call(broker_, room.key, {{"action", "rooms"}}, rooms_limit)) {
                    if (const Json* listed = member(*rooms, "rooms"); listed != nullptr) {
                        if (auto found = room_name(*listed, room.agent, room.session); !found.empty()) {
                            name = std::move(found);
                        }
                    }
                }
                gather(room.key.generation, Replied{room.agent, room.session, std::move(name)});
            }
            room.done = came == waiting.size();
        }
    }
    std::lock_guard lock(room.mutex);
    if (std::exchange(room.read_again, false)) {
        return true;
    }
    room.reading = false;
    return false;
}

}  // namespace lumetra::app
