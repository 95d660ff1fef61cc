// Ranking a full marketplace reply (100 offers, the most the search returns).
#include <benchmark/benchmark.h>

#include <random>

#include "broker/offers.h"

namespace lumetra {
namespace {

// Builds one synthetic reply and ranks it repeatedly. The generator has a fixed seed and the reply
// is made before the timed loop, so every iteration ranks the same offers and runs of one build
// can be compared. The number of matches is reported beside the time, to show how much of the
// reply got through the filter.
Json hundred_offers() {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> price(0.9, 2.4);
    std::uniform_real_distribution<double> speed(0, 5000);
    const char* cpus[] = {"AMD EPYC 9654 96-Core Processor", "AMD EPYC 7763 64-Core Processor",
                          "Intel Xeon Gold 6448Y"};
    const char* places[] = {"Texas, US", "US", "Ontario, CA", "US-East"};
    Json offers = Json::array();
    for (int i = 0; i < 100; ++i) {
        // The remainders mix the fields: i % 7 == 0 holds for 0, 7, ... 98, which makes 15 offers
        // RTX 5090 and leaves 85 of the other model. Price is drawn before speed from the same
        // generator, so reordering these fields changes the data. The cast cuts the price off:
        // 1.237 becomes 123 and then 1.23.
        offers.push_back({{"id", 24'000'000 + i},
                          {"gpu_name", i % 7 == 0 ? "RTX 5090" : "RTX PRO 6000 WS"},
                          {"geolocation", places[i % 4]},
                          {"gpu_ram", 97887},
                          {"num_gpus", 1},
                          {"verification", "verified"},
                          {"rentable", true},
                          {"rented", false},
                          {"disk_space", 800.0},
                          {"cuda_max_good", 13.2},
                          {"reliability2", 0.99},
                          {"inet_down_cost", 0.004},
                          {"inet_up_cost", 0.006},
                          // Rounded to cents so that ties on price occur and the speed decides.
                          {"dph_total", static_cast<int>(price(random) * 100) / 100.0},
                          {"inet_down", speed(random)},
                          {"cpu_name", cpus[i % 3]}});
    }
    return {{"offers", offers}};
}

void BM_RankVastOffers(benchmark::State& state) {
    const Json reply = hundred_offers();
    const VastGovernorGpu& gpu = *vast_gpu("pro6000");
    std::size_t matches = 0;
    for (auto _ : state) {
        auto result = rank_vast_offers(reply, gpu, 200, 2.0);
        benchmark::DoNotOptimize(result);
        // A failed ranking shows up as 0 matches and does not stop the run.
        matches = result ? result->at("matches").get<std::size_t>() : 0;
    }
    state.counters["matches"] = static_cast<double>(matches);
    // Counts all 100 offers read per iteration, not just those that match.
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_RankVastOffers)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumetra

BENCHMARK_MAIN();
