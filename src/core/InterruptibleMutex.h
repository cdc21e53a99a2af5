// A recursive mutex whose lock() leaves at a boost thread interruption while it waits, so a work item that waits
// for it can still be stopped. A waiter sleeps on a boost condition until a release or its interruption wakes it.
#pragma once
#include "core/RankedMutex.h"

#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <thread>

namespace Kestrion {

class InterruptibleRecursiveMutex {
public:
    static constexpr bool kRecursive = true;

    InterruptibleRecursiveMutex() = default;
    InterruptibleRecursiveMutex(const InterruptibleRecursiveMutex&) = delete;
    InterruptibleRecursiveMutex& operator=(const InterruptibleRecursiveMutex&) = delete;

    // Throws boost::thread_interrupted when the calling thread is interrupted while it waits.
    void lock();
    bool try_lock();
    void unlock();

private:
    // The state of the lock itself, held only for a few assignments.
    RankedMutex<boost::mutex> state_{LockRank::InterruptibleMutexState};
    boost::condition_variable_any released_;
    std::thread::id owner_;
    unsigned depth_ = 0;
};

} // namespace Kestrion
