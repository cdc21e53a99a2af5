// Small signed JSON POSTs per second to the local test double: NetworkAccess (pooled, reused handle) beside a
// bare libcurl loop on one reused handle with the same headers and body. The gap is the transport's own cost.
#include "server/NetworkAccess.h"
#include "server/ServerCredentials.h"

#include "support/TransportBench.h"

#include <benchmark/benchmark.h>

#include <boost/property_tree/ptree.hpp>

namespace {

testing_service::FakeService& service()
{
    static testing_service::FakeService* instance = bench_support::activityService().release();
    return *instance;
}

Kestrion::ServerCredentials credentials()
{
    return Kestrion::ServerCredentials("AbCdEfGhIjKlMnOpQrStUv", "0123456789abcdefghijABCDEFGHIJ_-0123456789k",
                                       Kestrion::ApiToken("user-token-0123456789abcdef"), "client-0123");
}

void NetworkAccessJsonPost(benchmark::State& state)
{
    const std::string url = service().apiUrl() + "/activities";
    const auto signer = credentials();
    const auto body = bench_support::activityRecord();
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(NetworkAccess::JsonPOST(signer, url, body));
        } catch (const std::exception& error) {
            state.SkipWithError(("transfer failed: " + bench_support::failureText(error)).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(NetworkAccessJsonPost)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline: one handle kept across requests, the same signed header lines (signed once per request too).
void BareCurlPost(benchmark::State& state)
{
    const std::string url = service().apiUrl() + "/activities";
    const auto signer = credentials();
    const std::string json = NetworkAccess::ToJson(bench_support::activityRecord());
    bench_support::BarePost post;
    for (auto _ : state)
        if (!post(signer, url, json)) state.SkipWithError("transfer failed");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareCurlPost)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
