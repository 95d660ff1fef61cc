// The dispatcher's own cost per synchronous call: name lookup, argument decoding, body, answer.
#include <benchmark/benchmark.h>

#include "broker/broker.h"
#include "broker/dispatcher.h"
#include "support/test_app.h"

namespace lumetra {
namespace {

// Times two layers separately: a full dispatch of a command that answers without a request to the
// service, and argument decoding alone. The first counts successful answers in a local that the
// callback captures by reference, which relies on the answer coming before the function returns.
void BM_SynchronousCall(benchmark::State& state) {
    auto client = net::HttpClient::create({});
    Broker broker(std::move(*client), std::nullopt, ServiceSettings{"https://lumetra.test", "app.lumetra.test"});
    test::TestApp app;
    runtime::ThreadPool workers;
    Dispatcher dispatcher(broker, app, workers);
    std::size_t answered = 0;
    for (auto _ : state) {
        dispatcher.dispatch("stop_crew_events", "{}", [&](const Answer& answer) { answered += answer ? 1 : 0; });
    }
    benchmark::DoNotOptimize(answered);
}
BENCHMARK(BM_SynchronousCall);

void BM_ArgumentDecoding(benchmark::State& state) {
    // The lookup stays outside the loop, so only the decoding is timed.
    const Command* command = find_command("vast_shortlist");
    for (auto _ : state) {
        auto args =
            Arguments::decode(command->name, command->args, R"({"gpu":"rtx5090","diskGb":120,"hourlyLimit":2.5})", {});
        benchmark::DoNotOptimize(args);
    }
}
BENCHMARK(BM_ArgumentDecoding);

}  // namespace
}  // namespace lumetra

BENCHMARK_MAIN();
