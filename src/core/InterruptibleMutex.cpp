#include "core/InterruptibleMutex.h"

#include <boost/thread/thread.hpp>

namespace Kestrion {

void InterruptibleRecursiveMutex::lock()
{
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(mutex_);
    while (depth_ != 0 && owner_ != self) {
        released_.wait_for(guard, step_);
        if (depth_ != 0 && owner_ != self) {
            guard.unlock();
            boost::this_thread::interruption_point();
            guard.lock();
        }
    }
    owner_ = self;
    ++depth_;
}

bool InterruptibleRecursiveMutex::try_lock()
{
    const auto self = std::this_thread::get_id();
    std::lock_guard<std::mutex> guard(mutex_);
    if (depth_ != 0 && owner_ != self) return false;
    owner_ = self;
    ++depth_;
    return true;
}

void InterruptibleRecursiveMutex::unlock()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        if (depth_ == 0 || owner_ != std::this_thread::get_id()) return; // not held by this thread
        if (--depth_ != 0) return;
        owner_ = std::thread::id();
    }
    released_.notify_one();
}

} // namespace Kestrion
