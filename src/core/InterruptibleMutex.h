// A recursive mutex whose lock() waits in short steps and leaves at a boost thread interruption meanwhile, so a
// work item that waits for it can still be stopped. Built on a mutex and a condition variable (a timed mutex's
// clock waits are invisible to ThreadSanitizer).
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Kestrion {

class InterruptibleRecursiveMutex {
public:
    static constexpr bool kRecursive = true;

    explicit InterruptibleRecursiveMutex(std::chrono::milliseconds step = std::chrono::milliseconds(20)) : step_(step)
    {}
    InterruptibleRecursiveMutex(const InterruptibleRecursiveMutex&) = delete;
    InterruptibleRecursiveMutex& operator=(const InterruptibleRecursiveMutex&) = delete;

    // Throws boost::thread_interrupted when the calling thread is interrupted while it waits.
    void lock();
    bool try_lock();
    void unlock();

private:
    const std::chrono::milliseconds step_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::thread::id owner_;
    unsigned depth_ = 0;
};

} // namespace Kestrion
