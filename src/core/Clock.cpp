#include "core/Clock.h"
#include "core/ClockWaiter.h"

#include "core/RankedMutex.h"
#include "core/ThreadStop.h"
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace Kestrion::Clock {
namespace {

using Hook = std::function<void(const boost::posix_time::time_duration&)>;

struct State {
    RankedMutex<> mutex{LockRank::Clock};
    boost::posix_time::ptime fakeNow; // not-a-date-time: the real clock
    boost::posix_time::time_duration fakeSteady; // while fakeNow is set
    std::shared_ptr<Hook> hook;
};

boost::posix_time::time_duration realSteady()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return boost::posix_time::microseconds(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

// Under the state's lock: a clock fixed from now on goes on from the steady clock's reading.
void fixClock(State& s)
{
    if (s.fakeNow.is_not_a_date_time()) s.fakeSteady = realSteady();
}

// Read by every Now(); the state behind it is only touched when a test set something.
std::atomic<bool> overridden{false};

State& state()
{
    static State* instance = new State; // never destroyed: static destructors may still read the clock
    return *instance;
}

void updateOverridden(const State& s)
{
    overridden.store(!s.fakeNow.is_not_a_date_time() || s.hook, std::memory_order_release);
}

} // namespace

boost::posix_time::ptime Now()
{
    if (overridden.load(std::memory_order_acquire)) {
        State& s = state();
        LockGuard lock(s.mutex);
        if (!s.fakeNow.is_not_a_date_time()) return s.fakeNow;
    }
    return boost::posix_time::microsec_clock::universal_time();
}

boost::posix_time::ptime NowSeconds()
{
    boost::posix_time::ptime now = Now();
    if (now.is_special()) return now;
    return boost::posix_time::ptime(now.date(), boost::posix_time::seconds(now.time_of_day().total_seconds()));
}

boost::posix_time::time_duration Steady()
{
    if (overridden.load(std::memory_order_acquire)) {
        State& s = state();
        LockGuard lock(s.mutex);
        if (!s.fakeNow.is_not_a_date_time()) return s.fakeSteady;
    }
    return realSteady();
}

void SleepFor(const boost::posix_time::time_duration& duration)
{
    if (overridden.load(std::memory_order_acquire)) {
        State& s = state();
        std::shared_ptr<Hook> hook;
        {
            LockGuard lock(s.mutex);
            hook = s.hook;
            if (!hook && !s.fakeNow.is_not_a_date_time()) {
                if (!duration.is_special() && duration > boost::posix_time::time_duration(0, 0, 0)) {
                    s.fakeNow += duration;
                    s.fakeSteady += duration;
                }
                return;
            }
        }
        if (hook) {
            (*hook)(duration);
            return;
        }
    }
    if (duration.is_special() || duration <= boost::posix_time::time_duration(0, 0, 0)) {
        boost::this_thread::yield();
        return;
    }
    boost::this_thread::sleep_for(boost::chrono::microseconds(duration.total_microseconds()));
}

void SleepUntil(const boost::posix_time::ptime& time)
{
    if (time.is_special()) return;
    SleepFor(time - Now());
}

bool Waiter::sleep(const boost::posix_time::time_duration& duration)
{
    try {
        SleepFor(duration);
    } catch (const boost::thread_interrupted&) {
        return true;
    }
    return false;
}

bool Waiter::woke(bool interrupted)
{
    sleeping_ = false;
    if (woken_) {
        // The wake's interruption was sent under this lock, so it has arrived: take it if the sleep did not. A
        // stop that came meanwhile is one interruption with it; the thread's stop flag tells it apart.
        woken_ = false;
        try {
            boost::this_thread::interruption_point();
        } catch (const boost::thread_interrupted&) {
        }
        if (ThreadStop::Asked()) throw boost::thread_interrupted();
        return true;
    }
    if (interrupted) throw boost::thread_interrupted();
    return false;
}

void SetNow(const boost::posix_time::ptime& time)
{
    State& s = state();
    LockGuard lock(s.mutex);
    fixClock(s);
    s.fakeNow = time;
    updateOverridden(s);
}

void Advance(const boost::posix_time::time_duration& duration)
{
    State& s = state();
    LockGuard lock(s.mutex);
    fixClock(s);
    if (s.fakeNow.is_not_a_date_time()) s.fakeNow = boost::posix_time::microsec_clock::universal_time();
    s.fakeNow += duration;
    if (duration > boost::posix_time::time_duration(0, 0, 0)) s.fakeSteady += duration; // back is a clock set
    updateOverridden(s);
}

void SetSleepHook(std::function<void(const boost::posix_time::time_duration&)> hook)
{
    State& s = state();
    LockGuard lock(s.mutex);
    s.hook = hook ? std::make_shared<Hook>(std::move(hook)) : nullptr;
    updateOverridden(s);
}

bool IsFake()
{
    State& s = state();
    LockGuard lock(s.mutex);
    return !s.fakeNow.is_not_a_date_time();
}

bool SleepsMoveTheClock()
{
    State& s = state();
    LockGuard lock(s.mutex);
    return !s.fakeNow.is_not_a_date_time() && !s.hook;
}

void Reset()
{
    State& s = state();
    LockGuard lock(s.mutex);
    s.fakeNow = boost::posix_time::ptime();
    s.hook.reset();
    updateOverridden(s);
}

} // namespace Kestrion::Clock
