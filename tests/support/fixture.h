/*
 * Gives broker tests a ready environment: a broker signed in to the shared development service, a
 * dispatcher to run commands, temporary folders and a channel that counts notifications. SetUp
 * puts the session into both the broker and the cookie jar, and change_session keeps the two in
 * step. A command goes through run, which returns its answer, while its notifications land in the
 * channel, where a test reads or waits for the count.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>

#include "broker/broker.h"
#include "broker/dispatcher.h"
#include "support/broker_locks.h"
#include "support/call.h"
#include "support/devservice.h"
#include "support/test_app.h"

namespace lumetra::test {

// Counts notifications; can be closed to play a page that went away.
class CountingChannel : public Channel {
public:
    std::atomic<int> count{0};
    std::atomic<bool> closed{false};
    bool notify() override {
        if (closed) {
            return false;
        }
        {
            // The count changes under the mutex wait_for holds while checking, so an increment
            // cannot fall between a waiter's check and its sleep.
            std::lock_guard lock(mutex_);
            ++count;
        }
        changed_.notify_all();
        return true;
    }
    bool alive() override { return !closed; }
    // Waits until exactly `expected` notifications have arrived.
    ::testing::AssertionResult wait_for(int expected, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        // A count past expected ends the wait and then fails the equality. With expected 0 the
        // wait returns at once, so it shows only that nothing has arrived so far.
        if (changed_.wait_for(lock, limit, [&] { return count >= expected; }) && count == expected) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "waited for " << expected << " notification(s), saw " << count;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
};

// A signed-in broker on a fresh development service state, with its own folders and a dispatcher.
class BrokerFixture : public ::testing::Test {
protected:
    DevService& service = DevService::shared();
    std::unique_ptr<Broker> broker;
    TestApp app;
    runtime::ThreadPool workers;
    // Declared after the broker, app and workers it is built from, so it is destroyed before them.
    std::unique_ptr<Dispatcher> dispatcher;
    std::shared_ptr<CountingChannel> channel = std::make_shared<CountingChannel>();
    std::filesystem::path folder;

    void SetUp() override {
        service.reset();
        broker = service.broker();
        dispatcher = std::make_unique<Dispatcher>(*broker, app, workers);
        // The process id and test name keep tests running side by side out of each other's
        // folders.
        folder =
            std::filesystem::temp_directory_path() / ("lumetra-test-" + std::to_string(::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "data");
        std::filesystem::create_directories(folder / "Downloads");
        app.data_dir = folder / "data";
        app.downloads_dir = folder / "Downloads";
        // The workspace window holds the same session, so the hosted-session synchronisation keeps it.
        app.set_session_cookie(std::string(dev_token));
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    Answer run(std::string_view command, std::string_view args = "{}") {
        // Whatever channel id the arguments carry, it resolves to the one counting channel.
        auto answer = call(*dispatcher, command, args, [this](std::uint64_t) { return channel; });
        if (!answer) {
            ADD_FAILURE() << command << " was not handled";
            return fail("not handled");
        }
        return *answer;
    }

    // What a sign-out followed by a new sign-in does to the session.
    void change_session(std::optional<std::string> token) {
        if (token) {
            app.set_session_cookie(*token);
        } else {
            app.set_cookies(std::vector<platform::Cookie>());
        }
        // The jar is set before this point because the token is moved into the state below. Token,
        // generation and executions change under one lock, so no holder of it sees a mix of two
        // sessions.
        auto held = test::session_state(*broker).lock();
        held->token = std::move(token);
        held->generation += 1;
        held->executions.clear();
    }
};

inline std::string message_of(const Answer& answer) {
    return answer ? "(success) " + answer->json : answer.error().text;
}

}  // namespace lumetra::test
