#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "runtime/runtime.h"

namespace lumetra::runtime {
namespace {

TEST(ThreadPool, LongTasksDoNotHoldUpShortOnes) {
    ThreadPool pool;
    std::mutex mutex;
    std::condition_variable release;
    bool released = false;
    std::atomic<int> finished{0};
    constexpr int streams = 40;
    for (int i = 0; i < streams; ++i) {
        pool.spawn([&] {
            std::unique_lock lock(mutex);
            release.wait(lock, [&] { return released; });
            ++finished;
        });
    }
    std::promise<void> short_call;
    pool.spawn([&] { short_call.set_value(); });
    EXPECT_EQ(short_call.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    release.notify_all();
    while (finished.load() < streams) {
        std::this_thread::yield();
    }
}

// Polls `condition` until it holds, for at most ten seconds.
template <class Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(ThreadPool, IdleThreadsAreReusedAndThenLetGo) {
    ThreadPool pool(std::chrono::milliseconds(100));
    for (int round = 0; round < 5; ++round) {
        std::promise<void> done;
        pool.spawn([&] { done.set_value(); });
        done.get_future().wait();
        ASSERT_TRUE(eventually([&] { return pool.idle_count() == pool.thread_count(); }))
            << "waited for the worker to be idle again";
    }
    EXPECT_EQ(pool.thread_count(), 1U);
    ASSERT_TRUE(eventually([&] { return pool.thread_count() == 0; })) << "waited for the idle worker to leave";
}

// Per-thread state of libraries (a TLS library's error queue, for one) is released by thread-local
// destructors; an idle worker must have run them by the time its pool is gone.
std::atomic<int> thread_states_released{0};
struct ThreadState {
    ~ThreadState() { ++thread_states_released; }
};
thread_local ThreadState thread_state;

TEST(ThreadPool, IdleWorkersHaveEndedWhenThePoolIsGone) {
    thread_states_released = 0;
    std::mutex mutex;
    std::condition_variable release;
    bool released = false;
    std::promise<void> busy_started;
    {
        ThreadPool pool;
        // A worker still inside a task is not waited for.
        pool.spawn([&] {
            busy_started.set_value();
            std::unique_lock lock(mutex);
            release.wait(lock, [&] { return released; });
        });
        busy_started.get_future().wait();
        std::promise<void> done;
        pool.spawn([&] {
            (void)&thread_state;
            done.set_value();
        });
        done.get_future().wait();
    }
    EXPECT_EQ(thread_states_released.load(), 1);
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    release.notify_all();
}

}  // namespace
}  // namespace lumetra::runtime
