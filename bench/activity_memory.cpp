// Whole-process figure: resident memory before and after following a 1 GiB activity stream made of
// lines of the largest allowed length. Prints the growth; it is reported, not asserted.
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <string>

#include "broker/activity.h"
#include "broker/dispatcher.h"
#include "support/devservice.h"
#include "support/test_app.h"

namespace {

// Reads the status file word by word until the "VmRSS:" key and returns the number after it, in
// KiB. The result is -1 if the file cannot be opened or has no such key.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        // Drops the rest of the line, so that the next word read is again a key and not a value.
        status.ignore(4096, '\n');
    }
    return -1;
}

class Counter : public lumetra::Channel {
public:
    std::size_t count = 0;
    bool notify() override {
        ++count;
        return true;
    }
};

}  // namespace

int main() {
    using namespace lumetra;
    auto& service = test::DevService::shared();
    service.reset();
    // The 5-byte prefix, limit - 6 bytes of filler and the newline add up to exactly
    // activity_line_limit bytes.
    const std::string line = "data:" + std::string(activity_line_limit - 6, 'x') + "\n";
    // The division rounds down, so the stream falls short of 1 GiB by less than one line.
    const std::size_t repeats = (1024UL * 1024 * 1024) / line.size();
    service.fault({{"path", "/native/api/app-events"}, {"body", line}, {"repeat", repeats}, {"chunked", true}});

    auto broker = service.broker();
    test::TestApp app;
    runtime::ThreadPool workers;
    Dispatcher dispatcher(*broker, app, workers);
    auto channel = std::make_shared<Counter>();

    // Warm up the client (TLS, connection pool) so only the stream itself is measured.
    (void)broker->bytes(broker->get("/api/view/lumetras", test::dev_token), 8'388'608, "x");
    const long before = resident_kib();
    std::promise<Answer> done;
    dispatcher.dispatch(
        "updates", R"({"change":{"__lumetraChannel":1}})", [&](const Answer& a) { done.set_value(a); },
        [&](std::uint64_t) { return channel; });
    // Blocks until the answer callback has run, which keeps the captured locals alive for it and
    // puts the second reading after the answer.
    const Answer answer = done.get_future().get();
    const long after = resident_kib();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("stream: %zu lines of %zu bytes (%.2f GiB), answer: %s, notifications: %zu\n", repeats, line.size(),
                static_cast<double>(repeats * line.size()) / (1024.0 * 1024 * 1024),
                answer ? answer->json.c_str() : answer.error().text.c_str(), channel->count);
    // The peak covers the whole process life, warm-up included, so it can exceed both readings.
    std::printf("resident before: %ld KiB, after: %ld KiB, growth: %ld KiB, peak: %ld KiB\n", before, after,
                after - before, usage.ru_maxrss);
    return answer ? 0 : 1;
}
