#include "helper/HelperLock.h"

#include "core/Log.h"

#include <atomic>
#include <thread>

bool HelperLock::tryTake(uint32_t& word)
{
    uint32_t expected = 0;
    return std::atomic_ref<uint32_t>(word).compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                                                   std::memory_order_relaxed);
}

void HelperLock::release(uint32_t& word)
{
    uint32_t expected = 1;
    std::atomic_ref<uint32_t>(word).compare_exchange_strong(expected, 0, std::memory_order_release,
                                                            std::memory_order_relaxed);
}

HelperLock::HelperLock(uint32_t& word, std::chrono::milliseconds timeout) : word_(word)
{
    static_assert(std::atomic_ref<uint32_t>::is_always_lock_free);
    if (tryTake(word_)) return;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (unsigned attempt = 1;; ++attempt) {
        // Yield first; when the holder keeps it longer (it may be descheduled in another process), back off
        // to 1 ms sleeps so the wait costs no CPU.
        if (attempt > 64)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        else
            std::this_thread::yield();
        if (tryTake(word_)) return;
        if (std::chrono::steady_clock::now() >= deadline) {
            // The holder has not let go for the whole time-out: it is taken to be dead. The word stays 1,
            // now ours.
            std::atomic_ref<uint32_t>(word_).store(1, std::memory_order_seq_cst);
            tookOver_ = true;
            LOG_ERROR("Helper segment lock held for more than " << timeout.count()
                                                                << " ms, taking it over from a stalled peer");
            return;
        }
    }
}

HelperLock::~HelperLock() { release(word_); }
