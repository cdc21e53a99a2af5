// A 32-bit flag, 0 free and 1 held, taken by repeating a compare-and-swap without sleeping or yielding.
// Not recursive; held only for copies and assignments.
#pragma once
#include <atomic>
#include <cstdint>

namespace Kestrion {

class SpinLock {
public:
    void lock()
    {
        int32_t expected = 0;
        while (!flag_.compare_exchange_weak(expected, 1, std::memory_order_acquire, std::memory_order_relaxed))
            expected = 0;
    }
    void unlock()
    {
        int32_t expected = 1;
        flag_.compare_exchange_strong(expected, 0, std::memory_order_release, std::memory_order_relaxed);
    }

private:
    std::atomic<int32_t> flag_{0};
};

} // namespace Kestrion
