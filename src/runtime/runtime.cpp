#include "runtime/runtime.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace lumetra::runtime {

struct ThreadPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;
    std::chrono::milliseconds idle_limit;
};

namespace {

void work(const std::shared_ptr<ThreadPool::State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        ++state->idle;
        const bool woke =
            state->wake.wait_for(lock, state->idle_limit, [&] { return state->stopping || !state->queue.empty(); });
        --state->idle;
        if (!woke || (state->stopping && state->queue.empty())) {
            --state->threads;
            return;
        }
        Task task = std::move(state->queue.front());
        state->queue.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // destroy captures outside the lock
        lock.lock();
    }
}

}  // namespace

ThreadPool::ThreadPool(std::chrono::milliseconds idle_limit) : state_(std::make_shared<State>()) {
    state_->idle_limit = idle_limit;
}

ThreadPool::~ThreadPool() {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    state_->wake.notify_all();
}

void ThreadPool::spawn(Task task) {
    std::unique_lock lock(state_->mutex);
    state_->queue.push_back(std::move(task));
    if (state_->idle >= state_->queue.size()) {
        state_->wake.notify_one();
        return;
    }
    ++state_->threads;
    lock.unlock();
    // Detached: the thread holds the state alive, so a worker busy at exit never touches freed memory.
    std::thread([state = state_] { work(state); }).detach();
}

std::size_t ThreadPool::thread_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads;
}

}  // namespace lumetra::runtime
