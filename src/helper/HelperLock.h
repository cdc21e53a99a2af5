// The interprocess lock at the head of the helper segment: a word that is 0 when free and 1 when held, taken
// by compare-and-exchange on both sides. A peer that dies holding it would block the other side for good, so
// a wait is bounded: after the time-out the waiter takes the lock over and logs it.
#pragma once
#include <chrono>
#include <cstdint>

class HelperLock {
public:
    // Generous against the real hold times (a counter test with an activity query, one 1664-byte copy).
    static constexpr std::chrono::milliseconds DefaultTimeout{5000};

    // Takes the lock on the word; released by the destructor on every path.
    explicit HelperLock(uint32_t& word, std::chrono::milliseconds timeout = DefaultTimeout);
    ~HelperLock();
    HelperLock(const HelperLock&) = delete;
    HelperLock& operator=(const HelperLock&) = delete;

    // True when the wait ran out and the lock was taken from a holder that never let go.
    bool tookOver() const { return tookOver_; }

    static bool tryTake(uint32_t& word);
    static void release(uint32_t& word);

private:
    uint32_t& word_;
    bool tookOver_ = false;
};
