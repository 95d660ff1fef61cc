#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broker/broker.h"
#include "broker/watch.h"
#include "hosted/workspace.h"
#include "platform/notifications.h"
#include "runtime/runtime.h"

namespace lumetra::app {

// The native side's own watch of the signed-in user's executions: one activity stream per session, whatever the
// windows do, and a snapshot read on each of its events; what finished meanwhile becomes a notification while no
// window of the application is focused. Crew rooms where the user awaits an answer are followed too, each by one
// stream of its own until the answer came (followed_rooms.cpp), and runs the user started are asked after until
// they end (followed_runs.cpp). Lives as long as the process.
class NotificationWatch {
public:
    NotificationWatch(Broker& broker, hosted::WorkspaceContext& workspace, runtime::ThreadPool& workers);
    NotificationWatch(const NotificationWatch&) = delete;
    NotificationWatch& operator=(const NotificationWatch&) = delete;

    // On the main thread, once the shell runs: without a notification service connection nothing is watched.
    void start();
    // A window opened this execution, or loaded a page of the service that shows it: its notice is taken away
    // (main thread).
    void opened(std::string_view execution);
    void page_loaded(const std::string& address);
    // The user awaits a crew room's answer: each room of the session with an awaited answer is followed until it
    // comes (any thread).
    void follow_replies();
    // A window read a crew room's messages while the user looks at the application: its notice is taken away
    // (main thread).
    void room_opened(std::string_view agent, std::string_view session);
    // The user started a run that goes on (an image commission, a Governor deployment): it is checked now and then
    // until it ended (any thread).
    void follow_run(std::string_view kind, std::string_view request_id);

private:
    struct RoomFollow;
    void watch();
    void stream(const SessionKey& key);
    void reread(const SessionKey& key);
    // One snapshot read and what finished in it; true when an event asked for another meanwhile.
    bool read_once(const SessionKey& key);
    void gather(std::uint64_t generation, std::vector<Finished> finished);
    void gather(std::uint64_t generation, Replied replied);
    void gather(std::uint64_t generation, RunEnded ended);
    void check_run(const SessionKey& key, const std::string& kind, const std::string& request_id);
    void open_run(const std::string& kind, const std::string& request_id);
    // Adds what `add` adds to the notices of the period, unless the user looks at the application now.
    void collect(std::uint64_t generation, const std::function<void()>& add);
    void deliver();
    void show(const platform::Notice& notice);
    void open(const std::string& kind, const std::string& first, const std::string& second);
    void open_room(const std::string& agent, const std::string& session);
    void withdraw(const std::string& id);
    // The local window raised, on `view` when one is given (main thread).
    void show_local(const std::optional<std::string>& view);
    void follow(const std::shared_ptr<RoomFollow>& room);
    void read_room(const std::shared_ptr<RoomFollow>& room);
    // One history read of a followed room; true when a change asked for another meanwhile.
    bool read_room_once(RoomFollow& room);

    Broker& broker_;
    hosted::WorkspaceContext& workspace_;
    runtime::ThreadPool& workers_;
    std::unique_ptr<platform::Notifier> notifier_;

    std::mutex mutex_;
    std::condition_variable changed_;
    StatusWatch statuses_;
    std::uint64_t watched_generation_ = 0;
    bool reading_ = false;     // a snapshot read is on its way
    bool read_again_ = false;  // an event came meanwhile
    bool gathering_ = false;   // a notification waits for the rest of its period
    std::uint64_t gathered_generation_ = 0;
    std::vector<Finished> gathered_;
    std::vector<Replied> replied_;
    std::vector<RunEnded> ended_;
    std::vector<std::string> runs_followed_;
    // The rooms followed now, each once per session: generation, agent and native session.
    std::vector<std::string> followed_;
    std::vector<std::string> shown_;  // notice ids sent and not withdrawn (main thread)
};

}  // namespace lumetra::app
