#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "common/result.h"

namespace lumetra::runtime {

using Task = std::function<void()>;

// A pool that grows a thread whenever every worker is busy, so a long stream never holds up a short call,
// and lets a thread go after it has idled for a while. Tasks still running at exit are abandoned.
class ThreadPool {
public:
    explicit ThreadPool(std::chrono::milliseconds idle_limit = std::chrono::seconds(30));
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // False when no thread could be started for the task; it is then dropped unrun.
    bool spawn(Task task);
    std::size_t thread_count() const;
    std::size_t idle_count() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Where work for the UI thread is posted; the desktop shell supplies the real one.
class MainThread {
public:
    virtual ~MainThread() = default;
    virtual void post(Task task) = 0;
    // The calling thread is the main thread.
    virtual bool is_current() const = 0;
};

// Runs `task` at once when called on the main thread, otherwise posts it there.
void run_on_main_thread(MainThread& main, Task task);

// How work on the main thread gives its answer: at once, or later from a callback that runs there too. Only
// the first answer counts; one given after its waiter stopped waiting is dropped.
template <class T>
using Respond = std::function<void(Result<T>)>;

// How long a waiter waits for the answer once its work has started on the main thread, and what it answers
// itself when that time has passed.
struct AnswerLimit {
    std::chrono::milliseconds limit;
    Message late;
};

namespace detail {

template <class T>
struct AnswerSlot {
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false;
    bool dropped = false;  // the work went, or its answer was let go, without an answer
    std::optional<Result<T>> result;

    void mark_started() {
        {
            std::lock_guard lock(mutex);
            started = true;
        }
        changed.notify_all();
    }
    void give(Result<T> value) {
        {
            std::lock_guard lock(mutex);
            if (result || dropped) {
                return;
            }
            result.emplace(std::move(value));
        }
        changed.notify_all();
    }
};

// Shared by the posted task and every copy of its answer; the last of them to go tells an unanswered waiter.
template <class T>
struct Answerer {
    std::shared_ptr<AnswerSlot<T>> slot;

    explicit Answerer(std::shared_ptr<AnswerSlot<T>> s) : slot(std::move(s)) {}
    Answerer(const Answerer&) = delete;
    Answerer& operator=(const Answerer&) = delete;
    ~Answerer() {
        {
            std::lock_guard lock(slot->mutex);
            if (!slot->result) {
                slot->dropped = true;
            }
        }
        slot->changed.notify_all();
    }
};

}  // namespace detail

// Runs `work` on the main thread and waits for its answer. Answers `lost` without running anything when called
// on the main thread (it would wait for the thread it blocks), and when the main thread drops the work or the
// work lets its answer go unanswered; with a limit, answers `limit->late` when the work started but gave no
// answer in time.
template <class T>
Result<T> ask_main_thread(MainThread& main, Message lost, std::function<void(Respond<T>)> work,
                          std::optional<AnswerLimit> limit = std::nullopt) {
    if (main.is_current()) {
        return fail(std::move(lost));
    }
    auto slot = std::make_shared<detail::AnswerSlot<T>>();
    {
        auto answerer = std::make_shared<detail::Answerer<T>>(slot);
        main.post([answerer = std::move(answerer), work = std::move(work)] {
            answerer->slot->mark_started();
            work([answerer](Result<T> value) { answerer->slot->give(std::move(value)); });
        });
    }
    std::unique_lock lock(slot->mutex);
    const auto settled = [&] { return slot->result.has_value() || slot->dropped; };
    if (limit) {
        slot->changed.wait(lock, [&] { return slot->started || settled(); });
        if (!slot->changed.wait_for(lock, limit->limit, settled)) {
            slot->dropped = true;  // an answer that comes now has no one to take it
            return fail(std::move(limit->late));
        }
    } else {
        slot->changed.wait(lock, settled);
    }
    if (!slot->result) {
        return fail(std::move(lost));
    }
    return std::move(*slot->result);
}

struct Runtime {
    ThreadPool workers;   // command tasks
    ThreadPool blocking;  // waits on the main thread or on a blocking socket
};

}  // namespace lumetra::runtime
