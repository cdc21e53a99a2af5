// Cost of log statements: one below the threshold (should be about a branch) and written lines per second,
// each beside its baseline in the same run (an empty loop; a plain fwrite + fflush of the same line).
#include "core/Log.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fs = boost::filesystem;

namespace {

// A temporary data folder for the whole run.
const fs::path& dataFolder()
{
    static const fs::path folder = [] {
        fs::path path = fs::temp_directory_path() / fs::unique_path("kestrion-bench-log-%%%%%%%%");
        fs::create_directories(path);
        return path;
    }();
    return folder;
}

void openLog()
{
    static bool opened = [] {
        Log::EchoToStdout(false);
        Log::Initialize(dataFolder(), "bench");
        std::atexit([] {
            Log::CloseFiles();
            boost::system::error_code ec;
            fs::remove_all(dataFolder(), ec);
        });
        return true;
    }();
    (void)opened;
}

void BM_Baseline_EmptyLoop(benchmark::State& state)
{
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(i);
        ++i;
    }
}
BENCHMARK(BM_Baseline_EmptyLoop);

void BM_StatementBelowThreshold(benchmark::State& state)
{
    openLog();
    Log::SetLevel(Log::DEBUG);
    int i = 0;
    for (auto _ : state) {
        LOG_TRACE("tracking step " << i << " of " << std::string("a slot"));
        benchmark::DoNotOptimize(i);
        ++i;
    }
}
BENCHMARK(BM_StatementBelowThreshold);

// The line a statement below writes, for the baseline.
const std::string& sampleLine()
{
    static const std::string line =
        "2024-03-05 14:07:09.250000+0100 [DEBUG] [1f3c:work[Focus Refresh]] ActivityTracker.cpp:812  "
        "Slot 12 closed, 37 active seconds\n";
    return line;
}

void BM_Baseline_FwriteLine(benchmark::State& state)
{
    fs::path file = dataFolder() / "baseline.log";
    FILE* out = std::fopen(file.c_str(), "a");
    if (!out) {
        state.SkipWithError("cannot open the baseline file");
        return;
    }
    const std::string& line = sampleLine();
    long written = 0;
    for (auto _ : state) {
        std::fwrite(line.data(), 1, line.size(), out);
        std::fflush(out); // the log flushes every line too
        if (++written % 20000 == 0) { // keep the file small, like the log's rotation does
            std::fclose(out);
            out = std::fopen(file.c_str(), "w");
        }
    }
    std::fclose(out);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_Baseline_FwriteLine);

void BM_LineWrittenToFile(benchmark::State& state)
{
    openLog();
    Log::SetLevel(Log::DEBUG);
    Log::SetThreadName("work[Focus Refresh]");
    int slot = 0;
    for (auto _ : state) {
        LOG_DEBUG("Slot " << slot << " closed, " << 37 << " active seconds");
        ++slot;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(sampleLine().size()));
}
BENCHMARK(BM_LineWrittenToFile);

void BM_FormatRecordOnly(benchmark::State& state)
{
    std::stringstream message;
    message << "Slot 12 closed, 37 active seconds";
    Log::Record record(Log::DEBUG, "void f()", "ActivityTracker.cpp", 812, message, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(Log::FormatRecord(record));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FormatRecordOnly);

} // namespace

BENCHMARK_MAIN();
