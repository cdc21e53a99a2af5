// Small signed JSON POSTs per second to the local test double: NetworkAccess (pooled, reused handle) beside a
// bare libcurl loop on one reused handle with the same headers and body. The gap is the transport's own cost.
#include "core/Log.h"
#include "server/NetworkAccess.h"
#include "server/ServerCredentials.h"

#include "FakeService.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <boost/property_tree/ptree.hpp>

namespace {

using testing_service::FakeService;
using testing_service::Reply;

FakeService& service()
{
    static FakeService* instance = [] {
        Log::SetLevel(Log::ERROR); // the transport, not the log lines, is measured
        NetworkAccess::Initialize();
        auto* s = new FakeService();
        s->reply("POST", "/api/v1/activities", Reply::Json(201, R"({"ok":"true"})"));
        return s;
    }();
    return *instance;
}

Kestrion::ServerCredentials credentials()
{
    return Kestrion::ServerCredentials("AbCdEfGhIjKlMnOpQrStUv", "0123456789abcdefghijABCDEFGHIJ_-0123456789k",
                                       Kestrion::ApiToken("user-token-0123456789abcdef"), "client-0123");
}

boost::property_tree::ptree activity()
{
    boost::property_tree::ptree body;
    const std::pair<std::string, std::string> fields[] = {{"project_id", "1234"}, {"starts_at", "2026-03-01T09:00:00Z"},
                                                          {"keyboard", "300"},    {"mouse", "250"},
                                                          {"overall", "420"},     {"tracked", "600"}};
    for (const auto& [key, value] : fields) body.put("activity." + key, value);
    return body;
}

void NetworkAccessJsonPost(benchmark::State& state)
{
    const std::string url = service().apiUrl() + "/activities";
    const auto signer = credentials();
    const auto body = activity();
    for (auto _ : state) benchmark::DoNotOptimize(NetworkAccess::JsonPOST(signer, url, body));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(NetworkAccessJsonPost)->Unit(benchmark::kMicrosecond)->UseRealTime();

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// Baseline: one handle kept across requests, the same signed header lines (signed once per request too).
void BareCurlPost(benchmark::State& state)
{
    const std::string url = service().apiUrl() + "/activities";
    const auto signer = credentials();
    const std::string json = NetworkAccess::ToJson(activity());
    CURL* handle = curl_easy_init();
    for (auto _ : state) {
        std::vector<std::string> lines;
        signer.AddHeaders(lines, "POST", url, "");
        curl_slist* headers = nullptr;
        for (const auto& line : lines) headers = curl_slist_append(headers, line.c_str());
        headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, json.c_str());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &discard);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        if (curl_easy_perform(handle) != CURLE_OK) state.SkipWithError("transfer failed");
        curl_slist_free_all(headers);
    }
    curl_easy_cleanup(handle);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BareCurlPost)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
