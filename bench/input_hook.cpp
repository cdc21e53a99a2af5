// Cost of one low-level mouse hook callback during a 1000 Hz burst (event time stamps 1 ms apart), beside an
// empty callback that only passes the event on. Both go through the callback wrapper, as installed.
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"
#include "core/Log.h"
#include "platform/win32/WindowsCallback.h"
#include "providers/win32/WindowsInput.h"

#include <benchmark/benchmark.h>

namespace {

using core::providers::windows::MouseHookProc;

LRESULT EmptyHookProc(int code, WPARAM wParam, LPARAM lParam) { return CallNextHookEx(nullptr, code, wParam, lParam); }

// Per iteration: a burst of range(0) events, one per millisecond of the stand-in clock; between bursts the
// activity query takes and resets the counting, outside the timing.
template <HOOKPROC Hook>
void burst(benchmark::State& state, bool query)
{
    Log::SetLevel(Log::ERROR);
    compat::desktop::reset();
    compat::desktop::setTickCount(1000000);
    const int64_t events = state.range(0);
    MSLLHOOKSTRUCT event{};
    event.flags = 0;
    DWORD tick = 1000000;
    for (auto _ : state) {
        for (int64_t i = 0; i < events; ++i) {
            compat::desktop::advanceTickCount(1);
            event.time = tick++; // stamped 1 ms before the hook runs
            event.pt.x = static_cast<LONG>(i & 1023);
            benchmark::DoNotOptimize(Hook(HC_ACTION, WM_MOUSEMOVE, reinterpret_cast<LPARAM>(&event)));
        }
        if (query) {
            state.PauseTiming();
            bool mouse = false, keyboard = false;
            core::providers::windows::GetActivity(mouse, keyboard);
            benchmark::DoNotOptimize(mouse);
            state.ResumeTiming();
        }
    }
    state.counters["per_event"] = benchmark::Counter(
        static_cast<double>(events), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    compat::desktop::reset();
}

void BM_EmptyHookCallback(benchmark::State& state)
{
    burst<::impl::WindowsCallbackWrapper<decltype(&EmptyHookProc), &EmptyHookProc>::callback>(state, false);
}

void BM_MouseHookProc(benchmark::State& state)
{
    burst<::impl::WindowsCallbackWrapper<decltype(&MouseHookProc), &MouseHookProc>::callback>(state, true);
}

// The same hook on the running clock (GetTickCount reads the monotonic clock on every event).
void BM_MouseHookProcRunningClock(benchmark::State& state)
{
    Log::SetLevel(Log::ERROR);
    compat::desktop::reset();
    auto hook = ::impl::WindowsCallbackWrapper<decltype(&MouseHookProc), &MouseHookProc>::callback;
    MSLLHOOKSTRUCT event{};
    for (auto _ : state) {
        event.time = GetTickCount() - 1;
        benchmark::DoNotOptimize(hook(HC_ACTION, WM_MOUSEMOVE, reinterpret_cast<LPARAM>(&event)));
    }
    state.counters["per_event"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

} // namespace

BENCHMARK(BM_EmptyHookCallback)->Arg(1000)->Arg(100000);
BENCHMARK(BM_MouseHookProc)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(BM_MouseHookProcRunningClock);

BENCHMARK_MAIN();
