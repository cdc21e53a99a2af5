#include "core/InterruptibleMutex.h"

#include <boost/thread/locks.hpp>

namespace Kestrion {

void InterruptibleRecursiveMutex::lock()
{
    const auto self = std::this_thread::get_id();
    UniqueLock<RankedMutex<boost::mutex>> guard(state_);
    // An interruption point: interrupt() wakes this wait and it throws, without the lock.
    while (depth_ != 0 && owner_ != self) released_.wait(guard);
    owner_ = self;
    ++depth_;
}

bool InterruptibleRecursiveMutex::try_lock()
{
    const auto self = std::this_thread::get_id();
    LockGuard guard(state_);
    if (depth_ != 0 && owner_ != self) return false;
    owner_ = self;
    ++depth_;
    return true;
}

void InterruptibleRecursiveMutex::unlock()
{
    {
        LockGuard guard(state_);
        if (depth_ == 0 || owner_ != std::this_thread::get_id()) return; // not held by this thread
        if (--depth_ != 0) return;
        owner_ = std::thread::id();
    }
    // Every waiter: one woken for an interruption leaves, and must not take the hand-over with it.
    released_.notify_all();
}

} // namespace Kestrion
