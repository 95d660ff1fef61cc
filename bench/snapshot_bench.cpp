// The snapshot transform of an 8 MiB view against a bare DOM parse of the same bytes, and the activity
// feed's line scan against a bare memchr pass.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <malloc.h>

#include <cstring>
#include <string>

#include "broker/activity.h"
#include "broker/line_reader.h"
#include "broker/snapshot.h"

namespace lumetra {
namespace {

// Realistic jobs until the view reaches 8 MiB.
const std::string& eight_mib_view() {
    static const std::string view = [] {
        std::string text = R"({"schema":"lumetra.view/1","jobs":[)";
        for (int i = 0; text.size() < snapshot_limit - 4096; ++i) {
            char id[17];
            std::snprintf(id, sizeof id, "%016x", i);
            if (i > 0) {
                text += ',';
            }
            text += R"({"id":")" + std::string(id) + R"(","sessionId":"space-)" + std::to_string(i / 7) +
                    R"(","turnId":"turn-)" + std::to_string(i % 7) +
                    R"(","accountId":"northwind-research","title":"Supplier risk review )" + std::to_string(i) +
                    R"(","status":"completed","originalCommission":{"overview":"Compare the three shortlisted )"
                    R"(suppliers on delivery risk and name the evidence still missing."},"categories":["supply",)"
                    R"("risk",3],"answer":{"text":"The second supplier carries the lowest delivery risk; two )"
                    R"(audits are outstanding.\nSee the report."},"pdf":"/files/)" +
                    std::string(id) + R"(/report.pdf","progress":{"done":12,"total":12,"ratio":1.0}})";
        }
        text += "]}";
        return text;
    }();
    return view;
}

// glibc moves its mmap and trim thresholds after each large free, so whether an iteration hands its ~20 MB of
// records and page back to the kernel and faults them in again depended on the order of earlier allocations;
// fixed thresholds keep the figure about the transform rather than that history.
const bool allocator_fixed = [] {
    mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    return true;
}();

void BM_SnapshotTransform(benchmark::State& state) {
    const std::string& text = eight_mib_view();
    const Buffer view(text);  // as the reply body arrives from the reader
    for (auto _ : state) {
        // What the snapshot command does with a reply: the list it caches and the page it answers with.
        auto read = snapshot_from_view(view);
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * view.size()));
}
BENCHMARK(BM_SnapshotTransform)->Unit(benchmark::kMillisecond);

void BM_SimdjsonDomParse(benchmark::State& state) {
    const simdjson::padded_string view(eight_mib_view());
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        auto error = parser.parse(view).get(root);
        benchmark::DoNotOptimize(error);
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * view.size()));
}
BENCHMARK(BM_SimdjsonDomParse)->Unit(benchmark::kMillisecond);

// A long activity stream: data lines of assorted lengths, cut into network-sized chunks.
const std::string& activity_stream() {
    static const std::string stream = [] {
        std::string text;
        for (int i = 0; text.size() < 64UL * 1024 * 1024; ++i) {
            text += "data: {\"kind\":\"execution\",\"id\":\"" + std::to_string(i) + "\"," +
                    std::string(static_cast<std::size_t>(i % 300), 'x') + "}\n";
            if (i % 5 == 0) {
                text += ": keepalive\n\n";
            }
        }
        return text;
    }();
    return stream;
}

constexpr std::size_t chunk_size = 16UL * 1024;

void BM_ActivityLineScan(benchmark::State& state) {
    const std::string& stream = activity_stream();
    for (auto _ : state) {
        LineReader reader(activity_line_limit);
        std::size_t events = 0;
        for (std::size_t at = 0; at < stream.size(); at += chunk_size) {
            reader.feed(std::string_view(stream).substr(at, chunk_size), [&](std::string_view line) {
                events += is_data_line(line) ? 1 : 0;
                return net::Flow::proceed;
            });
        }
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_ActivityLineScan)->Unit(benchmark::kMillisecond);

void BM_BareMemchr(benchmark::State& state) {
    const std::string& stream = activity_stream();
    for (auto _ : state) {
        std::size_t lines = 0;
        for (std::size_t at = 0; at < stream.size(); at += chunk_size) {
            const char* p = stream.data() + at;
            const char* end = stream.data() + std::min(stream.size(), at + chunk_size);
            while (const void* found = std::memchr(p, '\n', static_cast<std::size_t>(end - p))) {
                ++lines;
                p = static_cast<const char*>(found) + 1;
            }
        }
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_BareMemchr)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumetra

BENCHMARK_MAIN();
