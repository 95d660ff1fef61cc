#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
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
// window of the application is focused. Lives as long as the process.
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

private:
    void watch();
    void stream(const SessionKey& key);
    void reread(const SessionKey& key);
    // One snapshot read and what finished in it; true when an event asked for another meanwhile.
    bool read_once(const SessionKey& key);
    void gather(std::uint64_t generation, std::vector<Finished> finished);
    void deliver();
    void open(const std::string& space, const std::string& execution);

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
    std::vector<std::string> shown_;  // notice ids sent and not withdrawn (main thread)
};

}  // namespace lumetra::app
