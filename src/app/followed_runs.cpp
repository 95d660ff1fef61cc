#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "app/notifications.h"
#include "broker/governor.h"
#include "broker/images.h"

// Runs the user started (an image commission, a Governor deployment), asked after now and then until they end:
// the service tells of their end only when asked.
namespace lumetra::app {

namespace {

// A run is checked first after this long, then twice as long each time up to the last wait, and given up
// once it ran this long: a run that never ends is not asked after for ever.
constexpr auto first_run_check = std::chrono::seconds(3);
constexpr auto last_run_check = std::chrono::seconds(60);
constexpr auto run_followed_limit = std::chrono::minutes(30);
constexpr std::size_t runs_followed_limit = 4;

}  // namespace

void NotificationWatch::follow_run(std::string_view kind, std::string_view request_id) {
    const auto key = broker_.current();
    if (!notifier_ || !key) {
        return;
    }
    const std::string followed =
        std::to_string(key->generation) + ":" + std::string(kind) + ":" + std::string(request_id);
    {
        std::lock_guard lock(mutex_);
        if (runs_followed_.size() == runs_followed_limit ||
            std::ranges::find(runs_followed_, followed) != runs_followed_.end()) {
            return;
        }
        runs_followed_.push_back(followed);
    }
    // Waits most of its time: a thread of its own, at most a few at once.
    std::thread([this, key = *key, kind = std::string(kind), id = std::string(request_id), followed] {
        check_run(key, kind, id);
        std::lock_guard lock(mutex_);
        std::erase(runs_followed_, followed);
    }).detach();
}

void NotificationWatch::check_run(const SessionKey& key, const std::string& kind, const std::string& request_id) {
    const auto given_up = std::chrono::steady_clock::now() + run_followed_limit;
    for (auto wait = first_run_check; std::chrono::steady_clock::now() < given_up;
         wait = std::min<std::chrono::seconds>(wait * 2, last_run_check)) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, wait);
        }
        // Nothing is asked for a session that ended meanwhile.
        if (!still_current(broker_, key.generation, connection_changed)) {
            return;
        }
        if (kind == governor_run_kind) {
            auto run = governor_run_state(broker_, key, request_id);
            if (!run && run.error().text == vellmar_connect_first) {
                return;  // the Vellmar connection is gone, and with it the way to ask
            }
            if (run && governor_run_ended(run->state)) {
                gather(key.generation, RunEnded{kind, request_id, std::move(run->state), std::move(run->run_id)});
                return;
            }
        } else if (auto state = image_run_state(broker_, key, request_id); state && image_run_ended(*state)) {
            gather(key.generation, RunEnded{kind, request_id, std::move(*state), ""});
            return;
        }
    }
}

}  // namespace lumetra::app
