/*
 * Exercises a pool of worker threads and the two ways of handing work to a main thread:
 * ask_main_thread, which blocks until an answer comes, and run_on_main_thread, which does not wait
 * for a task it posts. The pool tests steer real workers with promises, a flag behind a mutex and
 * atomics. The other tests use TestMainThread, a one-thread task queue that can be held, released
 * or emptied, so that work can be caught between posting and running. A call that blocks is made
 * from a second thread whenever the test has to act on the queue meanwhile.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/runtime.h"

namespace lumetra::runtime {
namespace {

TEST(ThreadPool, LongTasksDoNotHoldUpShortOnes) {
    ThreadPool pool;
    std::mutex mutex;
    std::condition_variable release;
    bool released = false;
    std::atomic<int> finished{0};
    // All forty tasks block at once, so a pool with a fixed number of threads, say eight, would
    // leave the short task queued behind them and the wait below would time out.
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
    // EXPECT and not ASSERT: on failure the test must still go on to release the forty tasks,
    // which wait on locals of this frame.
    EXPECT_EQ(short_call.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    {
        // The flag changes under the mutex, so a worker cannot test it, find it false and then
        // miss the notification before it sleeps.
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
    // The steady clock keeps the limit at ten seconds even if the system time is changed
    // meanwhile.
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
        // The promise is set from inside the task, before the worker is idle again. Without this
        // wait the next spawn could find it still busy and start a second thread, and the count of
        // one below would fail.
        ASSERT_TRUE(eventually([&] { return pool.idle_count() == pool.thread_count(); }))
            << "waited for the worker to be idle again";
    }
    // One thread after five tasks shows reuse; a new thread for each task would have raised the
    // count.
    EXPECT_EQ(pool.thread_count(), 1U);
    ASSERT_TRUE(eventually([&] { return pool.thread_count() == 0; })) << "waited for the idle worker to leave";
}

// Per-thread state of libraries (a TLS library's error queue, for one) is released by thread-local
// destructors; an idle worker must have run them by the time its pool is gone.
std::atomic<int> thread_states_released{0};
struct ThreadState {
    ~ThreadState() { ++thread_states_released; }
};
// A thread is sure to have its own copy, and so to run the destructor, only if it uses the
// variable. That is why one task below takes its address and the blocked one leaves it alone.
thread_local ThreadState thread_state;

TEST(ThreadPool, IdleWorkersHaveEndedWhenThePoolIsGone) {
    thread_states_released = 0;
    // Shared with the busy worker, which outlives the pool and this test's frame: it is let go at the end and may
    // still be waking up when the test returns.
    struct Gate {
        std::mutex mutex;
        std::condition_variable release;
        bool released = false;
    };
    const auto gate = std::make_shared<Gate>();
    std::promise<void> busy_started;
    {
        ThreadPool pool;
        // A worker still inside a task is not waited for.
        pool.spawn([gate, started = &busy_started] {
            // The gate is captured by value because this task runs on after the pool. The promise
            // is a plain pointer, used only before the test gets past its wait for it.
            started->set_value();
            std::unique_lock lock(gate->mutex);
            gate->release.wait(lock, [&] { return gate->released; });
        });
        // The worker has to be inside its task before the pool goes; otherwise the test would not
        // show what happens to a busy one.
        busy_started.get_future().wait();
        std::promise<void> done;
        pool.spawn([&] {
            (void)&thread_state;
            done.set_value();
        });
        done.get_future().wait();
    }
    // Exactly one: the worker that used thread_state has ended, while the busy one never touched
    // it. The gate opens only after this point, so a pool that waited for its busy worker would
    // hang at the brace above.
    EXPECT_EQ(thread_states_released.load(), 1);
    {
        std::lock_guard lock(gate->mutex);
        gate->released = true;
    }
    gate->release.notify_all();
}

// A main thread of the test's own: runs posted tasks in order on one thread, unless told to hold them.
class TestMainThread : public MainThread {
public:
    TestMainThread() : thread_([this] { loop(); }) {}
    ~TestMainThread() override {
        {
            // Stopping takes effect before the next task, so tasks still queued are destroyed with
            // queue_ and not run.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }

    void post(Task task) override {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(task));
        }
        // The loop and wait_for_queued sleep on the same condition variable, so notify_one could
        // wake the wrong one.
        changed_.notify_all();
    }
    bool is_current() const override { return std::this_thread::get_id() == thread_.get_id(); }

    // A task already running is not interrupted; holding only keeps the loop from taking the next
    // one.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Waits until `count` tasks are held in the queue.
    bool wait_for_queued(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return queue_.size() >= count; });
    }
    // Destroys the held tasks unrun, as a main thread that goes away does.
    void drop_queued() {
        // Declared before the lock, so it is destroyed after the mutex is released. Destroying a
        // task can answer a waiting caller, which should not happen under the lock.
        std::deque<Task> dropped;
        std::lock_guard lock(mutex_);
        dropped.swap(queue_);
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            // Stopping is tested apart from the hold, so that the destructor's join also ends when
            // tasks are still held.
            changed_.wait(lock, [&] { return stopping_ || (!held_ && !queue_.empty()); });
            if (stopping_) {
                return;
            }
            Task task = std::move(queue_.front());
            queue_.pop_front();
            // Tasks run unlocked because they may call post(), which takes the same non-recursive
            // mutex.
            lock.unlock();
            task();
            // Frees the captures before the lock is taken again. A Respond let go here may itself
            // give the answer somebody waits for.
            task = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Task> queue_;
    bool held_ = false;
    bool stopping_ = false;
    // Declared last because the constructor starts the thread at once and loop() uses the members
    // above, which must exist by then.
    std::thread thread_;
};

constexpr auto answer_wait = std::chrono::seconds(10);
// The two texts differ so that comparing them tells a dropped answer from one past its limit.
const Message lost{"The main thread did not answer."};
const Message late{"The main thread answered late."};

TEST(AskMainThread, AnswersAsTheWorkGivesThem) {
    struct Case {
        const char* name;
        std::function<void(TestMainThread& main, const Respond<int>& answer)> work;
        Result<int> expected;
    };
    const std::vector<Case> cases = {
        {"answered at once", [](TestMainThread&, const Respond<int>& answer) { answer(7); }, 7},
        {"answered by a later task on the main thread",
         [](TestMainThread& main, const Respond<int>& answer) { main.post([answer] { answer(7); }); }, 7},
        {"a failure is passed on", [](TestMainThread&, const Respond<int>& answer) { answer(fail("No card.")); },
         fail("No card.")},
        {"only the first answer counts",
         [](TestMainThread&, const Respond<int>& answer) {
             answer(7);
             answer(8);
         },
         7},
        {"the answer let go unanswered", [](TestMainThread&, const Respond<int>&) {}, fail(lost)},
    };
    TestMainThread main;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> ran_there{false};
        // This blocks until the case has answered or let its last copy of the answer go, so the
        // lambda can use locals by reference.
        const Result<int> answer = ask_main_thread<int>(main, lost, [&](const Respond<int>& give) {
            ran_there = main.is_current();
            c.work(main, give);
        });
        EXPECT_TRUE(ran_there.load());
        ASSERT_EQ(answer.has_value(), c.expected.has_value());
        if (answer) {
            EXPECT_EQ(*answer, *c.expected);
        } else {
            EXPECT_EQ(answer.error().text, c.expected.error().text);
        }
    }
}

TEST(AskMainThread, WorkTheMainThreadDropsIsLost) {
    TestMainThread main;
    main.hold();
    std::atomic<bool> ran{false};
    // The call blocks its thread, and this one must stay free to empty the queue. The async policy
    // rules out a deferred start, which would post nothing before get().
    auto asked = std::async(std::launch::async, [&] {
        return ask_main_thread<int>(main, lost, [&](const Respond<int>& answer) {
            ran = true;
            answer(7);
        });
    });
    ASSERT_TRUE(main.wait_for_queued(1)) << "waited for the work to be posted";
    // Destroying the posted task is what ends the wait: the caller gets the lost answer though its
    // work never ran.
    main.drop_queued();
    ASSERT_EQ(asked.wait_for(answer_wait), std::future_status::ready) << "waited for the dropped work's answer";
    const Result<int> answer = asked.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, lost.text);
    EXPECT_FALSE(ran.load());
}

// It would wait for the very thread it blocks.
TEST(AskMainThread, OnTheMainThreadFailsWithoutRunningTheWork) {
    TestMainThread main;
    std::promise<std::pair<Result<int>, bool>> outcome;
    main.post([&] {
        bool ran = false;
        Result<int> answer = ask_main_thread<int>(main, lost, [&](const Respond<int>& give) {
            ran = true;
            give(7);
        });
        outcome.set_value({std::move(answer), ran});
    });
    auto asked = outcome.get_future();
    ASSERT_EQ(asked.wait_for(answer_wait), std::future_status::ready) << "waited for the main thread's own call";
    const auto [answer, ran] = asked.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text, lost.text);
    EXPECT_FALSE(ran);
}

TEST(AskMainThread, LimitCountsFromTheStartOfTheWork) {
    constexpr auto limit = std::chrono::milliseconds(20);
    TestMainThread main;

    // Work that started and keeps its answer past the limit is answered as late; its answer then goes nowhere.
    Respond<int> kept;
    // The copy in kept stops the answer from counting as let go, so the 20 ms limit is what ends
    // the call, with late and not lost.
    const Result<int> unanswered = ask_main_thread<int>(
        main, lost, [&](const Respond<int>& answer) { kept = answer; }, AnswerLimit{limit, late});
    ASSERT_FALSE(unanswered);
    EXPECT_EQ(unanswered.error().text, late.text);
    std::promise<void> given;
    main.post([&] {
        // The asking call has already returned, so this 7 has no receiver and must simply be
        // ignored.
        kept(7);
        kept = nullptr;
        given.set_value();
    });
    ASSERT_EQ(given.get_future().wait_for(answer_wait), std::future_status::ready)
        << "waited for the late answer to be given";

    // Work held in the queue for longer than the limit still has the whole limit once it starts.
    main.hold();
    auto asked = std::async(std::launch::async, [&] {
        return ask_main_thread<int>(
            main, lost, [](const Respond<int>& answer) { answer(7); }, AnswerLimit{limit, late});
    });
    ASSERT_TRUE(main.wait_for_queued(1)) << "waited for the work to be posted";
    // What this case needs is time spent in the queue, not another thread's progress.
    std::this_thread::sleep_for(3 * limit);
    // The work has now been queued for at least 60 ms against a limit of 20 ms. A limit counted
    // from posting would have given late; counted from the start it allows the 7.
    main.release();
    ASSERT_EQ(asked.wait_for(answer_wait), std::future_status::ready) << "waited for the held work's answer";
    const Result<int> answer = asked.get();
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(*answer, 7);
}

TEST(RunOnMainThread, RunsAtOnceThereAndIsPostedFromElsewhere) {
    TestMainThread main;
    // With the queue held, the task can be seen waiting there, which proves that it was posted and
    // not run on the calling thread.
    main.hold();
    std::promise<bool> ran_there;
    run_on_main_thread(main, [&] { ran_there.set_value(main.is_current()); });
    auto from_elsewhere = ran_there.get_future();
    ASSERT_TRUE(main.wait_for_queued(1)) << "waited for the task to be posted";
    main.release();
    ASSERT_EQ(from_elsewhere.wait_for(answer_wait), std::future_status::ready) << "waited for the posted task";
    EXPECT_TRUE(from_elsewhere.get());

    std::promise<bool> ran_before_return;
    main.post([&] {
        bool ran = false;
        // A posted task could start only after this one ended, so ran would still be false on the
        // next line. True means it ran inside the call.
        run_on_main_thread(main, [&] { ran = true; });
        ran_before_return.set_value(ran);
    });
    auto there = ran_before_return.get_future();
    ASSERT_EQ(there.wait_for(answer_wait), std::future_status::ready) << "waited for the main thread's own call";
    EXPECT_TRUE(there.get());
}

}  // namespace
}  // namespace lumetra::runtime
