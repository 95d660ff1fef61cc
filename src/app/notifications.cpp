#include "app/notifications.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "broker/activity.h"
#include "broker/line_stream.h"
#include "hosted/address_rules.h"
#include "net/url.h"

namespace lumetra::app {

namespace {

// Notices found within this long of the first become one.
constexpr auto gathering_period = std::chrono::seconds(3);
// How often a signed-out watch looks for a session, and how long it waits after a stream that failed.
constexpr auto signed_out_check = std::chrono::seconds(2);
constexpr auto first_retry = std::chrono::seconds(5);
constexpr auto last_retry = std::chrono::seconds(60);
// A summary counts what it gathered; more than this are counted, not kept.
constexpr std::size_t gathered_limit = 100;
// The notices a sign-out takes away.
constexpr std::size_t shown_limit = 20;

constexpr std::string_view summary_notice = "lumetras-finished";
constexpr std::string_view execution_notice = "execution-";

// Identifiers of spaces and executions as the snapshot gives them; anything else asked for by a click is refused.
bool plain_identifier(std::string_view text) {
    return !text.empty() && text.size() <= 128 && std::ranges::all_of(text, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}  // namespace

NotificationWatch::NotificationWatch(Broker& broker, hosted::WorkspaceContext& workspace, runtime::ThreadPool& workers)
    : broker_(broker), workspace_(workspace), workers_(workers) {}

void NotificationWatch::start() {
    notifier_ = platform::Notifier::create(
        [this](const std::string& space, const std::string& execution) { open(space, execution); });
    if (!notifier_) {
        return;
    }
    // Its own thread for as long as the process runs: the stream holds it most of the time.
    std::thread([this] { watch(); }).detach();
}

void NotificationWatch::watch() {
    auto retry = first_retry;
    for (;;) {
        auto key = broker_.current();
        if (!key) {
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, signed_out_check);
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            if (key->generation != watched_generation_) {
                // Another sign-in: nothing seen for the one before counts, nor is any of its notices left up.
                statuses_.reset();
                watched_generation_ = key->generation;
                workspace_.shell.main_thread().post([this] {
                    for (const std::string& id : std::exchange(shown_, {})) {
                        notifier_->withdraw(id);
                    }
                });
            }
        }
        // What changed while no stream was open is read first; the stream's events then ask for the next reads.
        reread(*key);
        const auto started = std::chrono::steady_clock::now();
        stream(*key);
        // A stream that ran its full time ends by design and opens again at once; one that failed waits, longer
        // each time it fails again.
        if (std::chrono::steady_clock::now() - started >= app_events_limit) {
            retry = first_retry;
            continue;
        }
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, retry);
        retry = std::min<std::chrono::seconds>(retry * 2, last_retry);
    }
}

void NotificationWatch::stream(const SessionKey& key) {
    const net::Request request = activity_request(broker_, key.token);
    LineStream stream = activity_stream(key);
    stream.wanted = [] { return true; };
    stream.on_line = [this, &key](std::string_view line) -> Result<net::Flow> {
        if (is_data_line(line)) {
            reread(key);
        }
        return net::Flow::proceed;
    };
    (void)read_line_stream(broker_, request, stream);
}

// One read at a time: events that come while one is on its way ask for one more, not one each.
void NotificationWatch::reread(const SessionKey& key) {
    {
        std::lock_guard lock(mutex_);
        if (reading_) {
            read_again_ = true;
            return;
        }
        reading_ = true;
    }
    const bool spawned = workers_.spawn([this, key] {
        while (read_once(key)) {
        }
        // The reads' buffers were this worker's alone: what they took goes back now, not when the allocator
        // next needs it, so a watch between events holds only what it keeps.
        malloc_trim(0);
    });
    if (!spawned) {
        std::lock_guard lock(mutex_);
        reading_ = false;
    }
}

bool NotificationWatch::read_once(const SessionKey& key) {
    auto list = broker_.snapshot(key.token);
    std::unique_lock lock(mutex_);
    if (list && key.generation == watched_generation_ && still_current(broker_, key.generation, connection_changed)) {
        auto finished = statuses_.update(*list);
        if (!finished.empty()) {
            lock.unlock();
            gather(key.generation, std::move(finished));
            lock.lock();
        }
    }
    if (std::exchange(read_again_, false)) {
        return true;
    }
    reading_ = false;
    return false;
}

void NotificationWatch::gather(std::uint64_t generation, std::vector<Finished> finished) {
    // What finished while the user looks at the application is seen there: it waits for no summary either.
    const auto focused = runtime::ask_main_thread<bool>(
        workspace_.shell.main_thread(), Message(std::string(connection_state_unavailable)),
        [this](const runtime::Respond<bool>& answer) { answer(notifier_->application_focused()); });
    if (focused && *focused) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (gathered_generation_ != generation) {
        gathered_.clear();
        gathered_generation_ = generation;
    }
    for (Finished& one : finished) {
        if (gathered_.size() < gathered_limit) {
            gathered_.push_back(std::move(one));
        }
    }
    if (std::exchange(gathering_, true)) {
        return;
    }
    const bool spawned = workers_.spawn([this] {
        {
            std::unique_lock wait(mutex_);
            changed_.wait_for(wait, gathering_period);
        }
        workspace_.shell.main_thread().post([this] { deliver(); });
    });
    if (!spawned) {
        gathering_ = false;
    }
}

void NotificationWatch::deliver() {
    std::vector<Finished> finished;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        gathering_ = false;
        finished = std::exchange(gathered_, {});
        generation = gathered_generation_;
    }
    const auto current = broker_.current();
    // Nothing while the user looks at the application, and nothing of a session that ended meanwhile.
    if (finished.empty() || !current || current->generation != generation || notifier_->application_focused()) {
        return;
    }
    const NoticeText text = notice_text(finished);
    platform::Notice notice{std::string(summary_notice), text.title, text.body, "", ""};
    if (finished.size() == 1) {
        notice.id = std::string(execution_notice) + finished.front().id;
        notice.space = finished.front().session_id;
        notice.execution = finished.front().id;
    }
    notifier_->send(notice);
    if (std::ranges::find(shown_, notice.id) == shown_.end()) {
        if (shown_.size() == shown_limit) {
            shown_.erase(shown_.begin());  // long left up; the desktop's own list keeps it
        }
        shown_.push_back(notice.id);
    }
}

void NotificationWatch::opened(std::string_view execution) {
    const std::string id = std::string(execution_notice) + std::string(execution);
    if (notifier_ && std::erase(shown_, id) != 0) {
        notifier_->withdraw(id);
    }
}

void NotificationWatch::page_loaded(const std::string& address) {
    const auto parsed = url::parse(address);
    if (!parsed || parsed->pathname() != hosted::lumetras_path || !parsed->query) {
        return;
    }
    for (const auto& [name, value] : url::form_urldecode(*parsed->query)) {
        if (name == "execution" && plain_identifier(value)) {
            opened(value);
        }
    }
}

void NotificationWatch::open(const std::string& space, const std::string& execution) {
    std::string path(hosted::lumetras_path);
    if (plain_identifier(space) && plain_identifier(execution)) {
        path += "?space=" + space + "&execution=" + execution;
        const std::string id = std::string(execution_notice) + execution;
        notifier_->withdraw(id);
        std::erase(shown_, id);
    } else {
        notifier_->withdraw(std::string(summary_notice));
        std::erase(shown_, std::string(summary_notice));
    }
    hosted::open_workspace_page(workspace_, path);
}

}  // namespace lumetra::app
