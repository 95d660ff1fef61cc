#include "runtime/runtime.h"

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace lumetra::runtime {

struct ThreadPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable left;
    std::deque<Task> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    std::size_t busy = 0;
    bool stopping = false;
    std::chrono::milliseconds idle_limit;
    std::map<std::thread::id, std::thread> running;
    std::vector<std::thread> finished;  // ended; joined by the next spawn or the destructor
};

namespace {

constexpr std::chrono::milliseconds finishing_grace{100};

// An exception leaving a worker would end the process; a task that throws has failed on its own.
void run_guarded(Task& task) {
    try {
        task();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Lumetra Desktop: a background task failed: %s\n", error.what());
    } catch (...) {
        std::fputs("Lumetra Desktop: a background task failed.\n", stderr);
    }
    try {
        task = nullptr;  // destroy captures outside the lock
    } catch (...) {
    }
}

void work(const std::shared_ptr<ThreadPool::State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        ++state->idle;
        const bool woke =
            state->wake.wait_for(lock, state->idle_limit, [&] { return state->stopping || !state->queue.empty(); });
        --state->idle;
        if (!woke || (state->stopping && state->queue.empty())) {
            break;
        }
        Task task = std::move(state->queue.front());
        state->queue.pop_front();
        ++state->busy;
        lock.unlock();
        run_guarded(task);
        lock.lock();
        --state->busy;
    }
    --state->threads;
    if (auto node = state->running.extract(std::this_thread::get_id())) {
        state->finished.push_back(std::move(node.mapped()));
    }
    state->left.notify_all();
}

void join_all(std::vector<std::thread> threads) {
    for (auto& thread : threads) {
        thread.join();
    }
}

}  // namespace

ThreadPool::ThreadPool(std::chrono::milliseconds idle_limit) : state_(std::make_shared<State>()) {
    state_->idle_limit = idle_limit;
}

// Workers that are idle, or just finishing a task, are joined so that everything they hold per thread (TLS
// library state above all) is gone before the pool is. A worker still inside a task after a short grace is
// left to finish on its own: a task may wait on a socket for minutes and exit must not.
ThreadPool::~ThreadPool() {
    std::vector<std::thread> ended;
    {
        std::unique_lock lock(state_->mutex);
        state_->stopping = true;
        state_->wake.notify_all();
        state_->left.wait(lock, [&] { return state_->threads == state_->busy; });
        state_->left.wait_for(lock, finishing_grace, [&] { return state_->threads == 0; });
        ended = std::move(state_->finished);
        for (auto& [id, thread] : state_->running) {
            thread.detach();
        }
        state_->running.clear();
    }
    join_all(std::move(ended));
}

bool ThreadPool::spawn(Task task) {
    std::vector<std::thread> ended;
    bool started = true;
    {
        std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(task));
        ended = std::move(state_->finished);
        state_->finished.clear();
        if (state_->idle >= state_->queue.size()) {
            state_->wake.notify_one();
        } else {
            try {
                // Registered under the lock, so the worker finds its own entry when it ends.
                std::thread thread([state = state_] { work(state); });
                ++state_->threads;
                auto id = thread.get_id();
                state_->running.emplace(id, std::move(thread));
            } catch (const std::system_error&) {
                // Out of threads: the caller answers for the task instead.
                if (state_->threads == 0) {
                    state_->queue.pop_back();
                    started = false;
                }
            }
        }
    }
    join_all(std::move(ended));
    return started;
}

std::size_t ThreadPool::thread_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

std::size_t ThreadPool::idle_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle;
}

void run_on_main_thread(MainThread& main, Task task) {
    if (main.is_current()) {
        task();
        return;
    }
    main.post(std::move(task));
}

}  // namespace lumetra::runtime
