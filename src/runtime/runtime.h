#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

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
};

struct Runtime {
    ThreadPool workers;   // command tasks
    ThreadPool blocking;  // waits on the main thread or on a blocking socket
};

}  // namespace lumetra::runtime
