#include "platform/SharedWork.h"

#include "core/Log.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace Kestrion {
namespace {

// The exit's stop runs from every place that registered it; the first to run waits the bound, a later one only what
// is left of it, and the words come once. Plain atomics: they outlive every exit handler.
std::atomic<int64_t> exitBoundSeconds{kSharedWorkExitBound.count()};
std::atomic<int64_t> exitStopBegan{0}; // steady-clock nanoseconds of the first stop; 0 before it
std::atomic<bool> exitStopTold{false};

void stopAtExit()
{
    using Steady = std::chrono::steady_clock;
    const int64_t now = Steady::now().time_since_epoch().count();
    int64_t began = 0;
    if (exitStopBegan.compare_exchange_strong(began, now)) began = now;
    const Steady::time_point start{Steady::duration(began)};
    const Steady::time_point end = start + std::chrono::seconds(exitBoundSeconds.load());
    const auto left = std::max(Steady::duration::zero(), end - Steady::now());
    if (StopSharedWork(std::chrono::ceil<std::chrono::milliseconds>(left)) || exitStopTold.exchange(true)) return;
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Steady::now() - start);
    LOG_ERROR("Work of the process still ran " << waited.count() << " s into its exit");
}

} // namespace

WorkScheduler& SharedScheduler()
{
    static auto* const scheduler = [] {
        auto* made = new WorkScheduler;
        std::atexit(&stopAtExit);
        return made;
    }();
    return *scheduler;
}

bool StopSharedWork(std::chrono::milliseconds bound) { return SharedScheduler().stopWithin(bound); }

void StopSharedWorkBeforeTheExitHandlersSoFar()
{
    (void)SharedScheduler();
    std::atexit(&stopAtExit); // the exit handlers run newest first; the later stop has what is left of the bound
}

void SetSharedWorkExitBoundForTest(std::chrono::seconds bound) { exitBoundSeconds = bound.count(); }

} // namespace Kestrion
