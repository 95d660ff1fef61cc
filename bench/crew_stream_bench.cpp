// Resident memory while following a long crew event stream made of events of the largest allowed line
// length (4,096 bytes). Reported as counters, never asserted: the figure should not grow with the stream.
#include <benchmark/benchmark.h>

#include <fstream>
#include <future>
#include <string>

#include "broker/crew.h"
#include "broker/dispatcher.h"
#include "support/devservice.h"
#include "support/test_app.h"

namespace lumetra {
namespace {

constexpr std::string_view agent = "mica";
constexpr std::string_view room = "3b7e0c52-9d41-4f6a-8e23-c1a5b0f49d17";

long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(4096, '\n');
    }
    return -1;
}

class Counter : public Channel {
public:
    std::size_t count = 0;
    bool notify() override {
        ++count;
        return true;
    }
};

// One accepted change event padded to exactly the line limit.
std::string longest_event() {
    std::string line =
        "data: " +
        to_text(Json{
            {"schema", "lumetra.crew-room-changed/1"}, {"agentId", agent}, {"nativeSessionId", room}, {"zpad", ""}});
    line.insert(line.size() - 2, crew_line_limit - line.size(), 'p');
    return line + "\n";
}

void BM_CrewStreamMemory(benchmark::State& state) {
    auto& service = test::DevService::shared();
    service.reset();
    const std::string line = longest_event();
    const auto repeats = static_cast<std::size_t>(state.range(0)) * 1024 * 1024 / line.size();
    auto broker = service.broker();
    test::TestApp app;
    runtime::ThreadPool workers;
    Dispatcher dispatcher(*broker, app, workers);
    // Warm the client (TLS, connection pool) so only the stream itself is measured.
    (void)broker->bytes(broker->get("/api/view/lumetras", test::dev_token), 8'388'608, "x");

    for (auto _ : state) {
        service.fault({{"path", "/native/api/owner-chat"},
                       {"method", "GET"},
                       {"headers", {{"Content-Type", "text/event-stream"}}},
                       {"body", line},
                       {"repeat", repeats},
                       {"chunked", true},
                       {"times", 1}});
        auto channel = std::make_shared<Counter>();
        const long before = resident_kib();
        std::promise<Answer> done;
        dispatcher.dispatch(
            "crew_events", to_text(Json{{"agent", agent}, {"session", room}, {"change", {{"__lumetraChannel", 1}}}}),
            [&](const Answer& a) { done.set_value(a); }, [&](std::uint64_t) { return channel; });
        const Answer answer = done.get_future().get();
        const long after = resident_kib();
        if (!answer || channel->count != repeats) {
            state.SkipWithError("the stream did not deliver every event");
            break;
        }
        state.counters["events"] = static_cast<double>(channel->count);
        state.counters["rss_before_kib"] = static_cast<double>(before);
        state.counters["rss_growth_kib"] = static_cast<double>(after - before);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * repeats * line.size()));
}
// Stream length in MiB: the growth should be the same for both.
BENCHMARK(BM_CrewStreamMemory)->Arg(64)->Arg(512)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace lumetra

BENCHMARK_MAIN();
