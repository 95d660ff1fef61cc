// Reading bodies over loopback TLS, side by side with the curl command line on the same address.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "broker/activity.h"
#include "broker/broker.h"
#include "support/devservice.h"

namespace lumetra {
namespace {

// Both benchmarks fetch the same 20 MiB body from the development service, one through the
// Broker's client and one by starting curl. The service is set up on first use, so either can run
// alone through a filter. Throughput is worked out from body_size, which is why a failed read ends
// the run.
constexpr std::size_t body_size = 20UL * 1024 * 1024;
constexpr std::string_view bench_path = "/native/api/bench-body";

// The flag keeps the second benchmark from resetting the service and installing the body again.
test::DevService& serve_body() {
    static bool ready = false;
    auto& service = test::DevService::shared();
    if (!ready) {
        service.reset();
        service.fault({{"path", bench_path}, {"bodySize", body_size}});
        ready = true;
    }
    return service;
}

void BM_BytesOverTls(benchmark::State& state) {
    auto& service = serve_body();
    auto broker = service.broker();
    const net::Request request = broker->get("/api/bench-body", test::dev_token);
    for (auto _ : state) {
        // The limit equals the body size exactly, so this also exercises a body that just fits.
        auto body = broker->bytes(request, body_size, "unreachable");
        if (!body || body->size() != body_size) {
            state.SkipWithError("read failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_size));
}
BENCHMARK(BM_BytesOverTls)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_CurlCommandLine(benchmark::State& state) {
    auto& service = serve_body();
    // With -f an HTTP error gives a non-zero exit status, which the loop checks; otherwise an
    // error page would be timed as a good read.
    const std::string command = "curl -s -f -o /dev/null --cacert " + std::string(LUMETRA_DEV_CERTS) +
                                "/ca.pem -H 'Cookie: lumetra_session=" + std::string(test::dev_token) + "' " +
                                service.origin() + std::string(bench_path);
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("curl failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_size));
}
// curl works in a child process, so wall time is used: this process's own CPU time would leave out
// the transfer. Each iteration also pays for a new process and a new TLS connection.
BENCHMARK(BM_CurlCommandLine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace
}  // namespace lumetra

BENCHMARK_MAIN();
