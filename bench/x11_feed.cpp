// The X11 feed of the desktop model under a 1000 Hz XTEST mouse stream on a private Xvfb: the moves a second that
// reach a low-level mouse hook, beside the moves a second the server reported (the baseline) and the target of
// 900, and the milliseconds a second in which hook calls came (the hand-offs).
//
// KESTRION_BENCH_X11_SECONDS sets the length of the run (default 5 s).
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"
#include "core/Log.h"

#ifdef KESTRION_BENCH_WITH_XVFB
#include "common/XServer.h"
#include "hook_thread.h"
#include "x11_motion_counter.h"
#endif

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace {

#ifdef KESTRION_BENCH_WITH_XVFB
std::mutex ticksMutex;
std::vector<DWORD> hookTicks; // the tick of every call of the hook

LRESULT onMouse(int code, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard lock(ticksMutex);
        hookTicks.push_back(GetTickCount());
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

std::vector<DWORD> takeTicks()
{
    std::lock_guard lock(ticksMutex);
    return std::exchange(hookTicks, {});
}

void BM_X11FeedMouseStream(benchmark::State& state)
{
    testing_support::Xvfb server;
    if (!server.running()) {
        state.SkipWithError(("no Xvfb: " + server.why()).c_str());
        return;
    }
    int seconds = 5;
    if (const char* value = std::getenv("KESTRION_BENCH_X11_SECONDS")) seconds = std::max(2, std::atoi(value));
    const int level = Log::GetLevel();
    Log::SetLevel(Log::ERROR);
    compat::desktop::reset();
    if (!compat::desktop::connectX11(server.display())) {
        state.SkipWithError("the feed did not connect");
        return;
    }
    testing_support::MotionCounter counter(server.display());
    if (!counter.ok()) {
        state.SkipWithError("the server reports no raw motion");
        return;
    }
    for (auto _ : state) {
        testing_support::HookThread hooks([] { SetWindowsHookExW(WH_MOUSE_LL, &onMouse, nullptr, 0); });
        testing_support::MouseStream stream(server.display(), 1000);
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the stream is under way
        counter.take();
        takeTicks();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const size_t reported = counter.take();
        const std::vector<DWORD> ticks = takeTicks();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        size_t milliseconds = 0;
        for (size_t i = 0; i < ticks.size(); ++i) milliseconds += (i == 0 || ticks[i] != ticks[i - 1]) ? 1 : 0;
        state.SetIterationTime(wall);
        state.counters["moves_per_second"] = double(ticks.size()) / wall;
        state.counters["server_moves_per_second"] = double(reported) / wall;
        state.counters["target_moves_per_second"] = 900.0;
        state.counters["handoff_ms_per_second"] = double(milliseconds) / wall;
    }
    compat::desktop::reset();
    Log::SetLevel(level);
    state.SetLabel("1000 Hz XTEST mouse stream through the X11 feed");
}
BENCHMARK(BM_X11FeedMouseStream)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
#endif

} // namespace

BENCHMARK_MAIN();
