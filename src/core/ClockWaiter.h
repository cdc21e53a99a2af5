// A timed wait of the clock: on the real clock the condition's timed wait; on a fixed clock the clock's sleep with
// the lock released (the clock moves, or the sleep hook decides), which a wake ends early. A held sleep hook only
// ends by an interruption, so a wake interrupts the waiting thread; a stop of that thread (core/ThreadStop.h)
// that arrives with the wake still ends the wait with the interruption.
#pragma once
#include "core/Clock.h"

#include <boost/chrono/duration.hpp>
#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/thread/condition_variable.hpp>

namespace Kestrion::Clock {

class Waiter {
public:
    // All under the lock the wakes take. Interruption points: an interruption that is not a wake's propagates.
    // waitFor is true when the wait ran its time: no wake (on the real clock, no notification) ended it early.
    template <class Lock>
    bool waitFor(Lock& lock, const boost::posix_time::time_duration& duration)
    {
        if (!IsFake())
            return condition_.wait_for(lock, boost::chrono::microseconds(duration.total_microseconds())) ==
                boost::cv_status::timeout;
        sleeping_ = true;
        lock.unlock();
        const bool interrupted = sleep(duration);
        lock.lock();
        return !woke(interrupted);
    }
    template <class Lock>
    void wait(Lock& lock)
    {
        condition_.wait(lock);
    }

    // Wakes the waits; a fixed clock's sleep by calling interruptWaiter, which interrupts the waiting thread.
    template <class Interrupt>
    void wake(Interrupt&& interruptWaiter)
    {
        condition_.notify_all();
        if (sleeping_ && !woken_) {
            woken_ = true;
            interruptWaiter();
        }
    }
    // Wakes the condition's waits only.
    void notify() { condition_.notify_all(); }

private:
    // The clock's sleep; true when it was interrupted.
    static bool sleep(const boost::posix_time::time_duration& duration);
    // Takes a wake's interruption (true: a wake ended the sleep), or rethrows one from elsewhere.
    bool woke(bool interrupted);

    boost::condition_variable_any condition_;
    bool sleeping_ = false; // a fixed clock's sleep runs
    bool woken_ = false;    // a wake interrupted it
};

} // namespace Kestrion::Clock
