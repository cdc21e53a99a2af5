// The stand-in clock: milliseconds since boot from the monotonic clock, or a value fixed by a test.
#include "compat/win32/api/kernel.h"
#include "compat/win32/desktop/clock.h"
#include "compat/win32/internal/failure.h"

#include <atomic>
#include <ctime>

namespace {

struct Clock {
    std::atomic<bool> fixed{false};
    std::atomic<ULONGLONG> fixedValue{0};
    // Added to the monotonic clock while running (unsigned: wraps like the tick count).
    std::atomic<ULONGLONG> offset{0};
};
Clock& tickClock()
{
    static Clock* c = new Clock;
    return *c;
}

ULONGLONG monotonicMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<ULONGLONG>(ts.tv_sec) * 1000u + static_cast<ULONGLONG>(ts.tv_nsec) / 1000000u;
}

ULONGLONG now64()
{
    auto& c = tickClock();
    if (c.fixed.load(std::memory_order_acquire)) return c.fixedValue.load(std::memory_order_relaxed);
    return monotonicMs() + c.offset.load(std::memory_order_relaxed);
}

void resetClock()
{
    auto& c = tickClock();
    c.offset.store(0);
    c.fixed.store(false);
}

[[maybe_unused]] const bool registered = (compat::registerReset(&resetClock), true);

} // namespace

DWORD GetTickCount() { return static_cast<DWORD>(now64()); }

ULONGLONG GetTickCount64() { return now64(); }

namespace compat::desktop {

void setTickCount(ULONGLONG milliseconds)
{
    auto& c = tickClock();
    c.fixedValue.store(milliseconds, std::memory_order_relaxed);
    c.fixed.store(true, std::memory_order_release);
}

void advanceTickCount(ULONGLONG milliseconds)
{
    auto& c = tickClock();
    if (c.fixed.load())
        c.fixedValue.fetch_add(milliseconds);
    else
        c.offset.fetch_add(milliseconds);
}

void runTickCount()
{
    auto& c = tickClock();
    if (!c.fixed.load()) return;
    c.offset.store(c.fixedValue.load() - monotonicMs());
    c.fixed.store(false);
}

bool tickCountFixed() { return tickClock().fixed.load(); }

} // namespace compat::desktop
