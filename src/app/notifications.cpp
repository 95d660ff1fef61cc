#include "app/notifications.h"
#include "app/notices.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "broker/activity.h"
#include "broker/crew.h"
#include "broker/governor.h"
#include "broker/images.h"
#include "broker/line_stream.h"
#include "broker/snapshot.h"
#include "hosted/address_rules.h"
#include "hosted/workspace.h"
#include "net/url.h"

namespace lumetra::app {

namespace {

// Notices found within this long of the first become one.
constexpr auto gathering_period = std::chrono::seconds(3);
// How often a signed-out watch looks for a session.
constexpr auto signed_out_check = std::chrono::seconds(2);
// A summary counts what it gathered; more than this are counted, not kept.
constexpr std::size_t gathered_limit = 100;
// The notices a sign-out takes away.
constexpr std::size_t shown_limit = 20;

constexpr std::string_view summary_notice = "lumetras-finished";
constexpr std::string_view execution_notice = "execution-";
constexpr std::string_view replies_notice = "crew-replies";
// What a click opens: an execution (or the catalogue), or a crew room (or the Private Room).
constexpr std::string_view execution_kind = "";
constexpr std::string_view room_kind = "room";
constexpr std::string_view private_room_view = "private-room";
constexpr std::string_view runs_notice = "runs-finished";
constexpr std::string_view explore_view = "explore";
constexpr std::string_view governor_view = "governor";
// The local window's title while it shows the Governor view, whose connection a reload would lose.
constexpr std::string_view governor_title = "Governor — ";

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
    notifier_ = platform::Notifier::create([this](const std::string& kind, const std::string& first,
                                                  const std::string& second) { open(kind, first, second); });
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
    collect(generation, [&] {
        for (Finished& one : finished) {
            if (gathered_.size() < gathered_limit) {
                gathered_.push_back(std::move(one));
            }
        }
    });
}

void NotificationWatch::gather(std::uint64_t generation, Replied replied) {
    collect(generation, [&] {
        if (replied_.size() < gathered_limit) {
            replied_.push_back(std::move(replied));
        }
    });
}

void NotificationWatch::gather(std::uint64_t generation, RunEnded ended) {
    collect(generation, [&] {
        if (ended_.size() < gathered_limit) {
            ended_.push_back(std::move(ended));
        }
    });
}

void NotificationWatch::collect(std::uint64_t generation, const std::function<void()>& add) {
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
        replied_.clear();
        ended_.clear();
        gathered_generation_ = generation;
    }
    add();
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
    std::vector<Replied> replied;
    std::vector<RunEnded> ended;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        gathering_ = false;
        finished = std::exchange(gathered_, {});
        replied = std::exchange(replied_, {});
        ended = std::exchange(ended_, {});
        generation = gathered_generation_;
    }
    const auto current = broker_.current();
    // Nothing while the user looks at the application, and nothing of a session that ended meanwhile.
    if (!current || current->generation != generation || notifier_->application_focused()) {
        return;
    }
    if (!finished.empty()) {
        const NoticeText text = notice_text(finished);
        platform::Notice notice{std::string(summary_notice), text.title, text.body,
                                std::string(execution_kind), "",         ""};
        if (finished.size() == 1) {
            notice.id = std::string(execution_notice) + finished.front().id;
            notice.first = finished.front().session_id;
            notice.second = finished.front().id;
        }
        show(notice);
    }
    if (!replied.empty()) {
        const NoticeText text = reply_text(replied);
        platform::Notice notice{std::string(replies_notice), text.title, text.body, std::string(room_kind), "", ""};
        if (replied.size() == 1) {
            notice.id = room_notice_id(replied.front().agent, replied.front().session);
            notice.first = replied.front().agent;
            notice.second = replied.front().session;
        }
        show(notice);
    }
    if (!ended.empty()) {
        const NoticeText text = run_text(ended);
        platform::Notice notice{std::string(runs_notice), text.title, text.body, ended.front().kind, "", ""};
        if (ended.size() == 1) {
            notice.id = ended.front().kind + "-" + ended.front().id;
            notice.first = ended.front().id;
        }
        show(notice);
    }
}

void NotificationWatch::show(const platform::Notice& notice) {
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

void NotificationWatch::open(const std::string& kind, const std::string& first, const std::string& second) {
    if (kind == room_kind) {
        open_room(first, second);
        return;
    }
    if (kind == image_run_kind || kind == governor_run_kind) {
        open_run(kind, first);
        return;
    }
    std::string path(hosted::lumetras_path);
    if (plain_identifier(first) && plain_identifier(second)) {
        path += "?space=" + first + "&execution=" + second;
        withdraw(std::string(execution_notice) + second);
    } else {
        withdraw(std::string(summary_notice));
    }
    hosted::open_workspace_page(workspace_, path);
}

void NotificationWatch::open_room(const std::string& agent, const std::string& session) {
    const bool one = agent_identity(agent) && uuid_key(session);
    withdraw(one ? room_notice_id(agent, session) : std::string(replies_notice));
    show_local(std::string(private_room_view) + (one ? "&room=" + agent + ":" + session : std::string()));
}

void NotificationWatch::open_run(const std::string& kind, const std::string& request_id) {
    const bool one = uuid_key(request_id);
    withdraw(one ? kind + "-" + request_id : std::string(runs_notice));
    if (kind != governor_run_kind) {
        show_local(std::string(explore_view) + (one ? "&imageRun=" + request_id : std::string()));
        return;
    }
    // The Governor view shows the deployment once connected, which a reload would undo: a window that shows it
    // already is only raised.
    const platform::Window* main = workspace_.shell.find(hosted::main_label);
    show_local(main != nullptr && main->title().starts_with(governor_title)
                   ? std::nullopt
                   : std::optional(std::string(governor_view)));
}

void NotificationWatch::withdraw(const std::string& id) {
    notifier_->withdraw(id);
    std::erase(shown_, id);
}

void NotificationWatch::show_local(const std::optional<std::string>& view) {
    if (view && !hosted::local_tools(workspace_.shell, *view)) {
        return;
    }
    // A window made anew is raised too: the click came from the user.
    if (platform::Window* main = workspace_.shell.find(hosted::main_label)) {
        (void)main->focus();
    }
}

}  // namespace lumetra::app
