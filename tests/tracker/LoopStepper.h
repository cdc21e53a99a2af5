// Runs a tracking loop on its real work item in lockstep with the test, on the fake clock: every sleep of the loop
// waits until the test lets the clock reach the sleep's end, so the test looks at the loop between two of its
// seconds and may stop it there from its own thread. Every sleep is an interruption point, as the real one is, also
// once released: a loop that sleeps a second at a time (the prompts' watch) stops with its scheduler.
#pragma once
#include "TrackerFixture.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tracker_testing {

class LoopStepper {
public:
    // Installs the sleep hook; the fixture's tear-down removes it after the scheduler has stopped.
    // absolute: a sleep ends at the clock's time it was due (the clock set forward past it ends it at once), as a
    // wait that ends with the clock; the clock set back while it sleeps moves that time back with it, as the real
    // wait of a duration lasts its duration whatever the clock says. Else a sleep lasts its duration from whatever
    // the clock says, and moves the clock: only a tracking's sleeps do (while none runs, sleeps wait, and the clock
    // stays where the test put it).
    void install(bool absolute = false)
    {
        wallClock = absolute;
        Kestrion::Clock::SetSleepHook([this](const boost::posix_time::time_duration& d) { sleep(d); });
    }

    // Lets the loop run through its iteration at `until` and waits until it sleeps after it (true) or until the
    // tracking ended (false). Bounded: fails the test after 30 s.
    bool runUntil(const boost::posix_time::ptime& until, Kestrion::ActivityTracker& tracker)
    {
        {
            std::lock_guard lock(mutex);
            limit = until;
            watched = &tracker;
        }
        changed.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::unique_lock lock(mutex);
        for (;;) {
            // The sequence may sleep for the watch of the prompts once the tracking has ended.
            if (!tracker.isTracking()) return false;
            if (asleep > 0 && Kestrion::Clock::Now() >= until) return true;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the loop did not reach " << until;
                return false;
            }
            changed.wait_for(lock, std::chrono::milliseconds(2));
        }
    }

    // Lets the loop (or the watch of the prompts while no tracking runs) run until its sleep would pass `until` (a
    // clock set back leaves it waiting for its due time), then sets the clock to `until` when it is earlier. True
    // while the tracking runs. Bounded as runUntil.
    bool runTo(const boost::posix_time::ptime& until, Kestrion::ActivityTracker& tracker)
    {
        {
            std::lock_guard lock(mutex);
            limit = until;
            watched = &tracker;
        }
        changed.notify_all();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::unique_lock lock(mutex);
        for (;;) {
            // A sleep begun after the clock's time now was cut short by a clock set back: the loop sleeps anew.
            const bool current = !wallClock || sleepStart <= Kestrion::Clock::Now();
            if (asleep > 0 && current && (wallClock ? sleepTarget : Kestrion::Clock::Now() + sleepingFor) > until)
                break;
            if (!tracker.isTracking() && (!wallClock || !tracker.watchingClock())) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the loop did not reach " << until;
                return false;
            }
            changed.wait_for(lock, std::chrono::milliseconds(2));
        }
        if (Kestrion::Clock::Now() < until) Kestrion::Clock::SetNow(until);
        reached = std::max(reached, Kestrion::Clock::Now());
        return tracker.isTracking();
    }

    // Sleeps that would pass `until` wait from now on (for a tracking started while the clock is before it).
    void holdAt(const boost::posix_time::ptime& until)
    {
        std::lock_guard lock(mutex);
        limit = until;
        reached = std::max(reached, Kestrion::Clock::Now()); // a step back that follows is seen from here
    }

    // From now on sleeps pass at once (for the stop at the end of a test); each is still an interruption point.
    void release()
    {
        {
            std::lock_guard lock(mutex);
            free = true;
        }
        changed.notify_all();
    }

private:
    void sleep(const boost::posix_time::time_duration& d)
    {
        if (d.is_special() || d <= boost::posix_time::seconds(0)) return;
        boost::this_thread::interruption_point();
        std::unique_lock lock(mutex);
        if (wallClock) return sleepUntil(lock, Kestrion::Clock::Now() + d);
        ++asleep;
        sleepingFor = d;
        changed.notify_all();
        while (!free && (Kestrion::Clock::Now() + d > limit || (watched && !watched->isTracking()))) {
            changed.wait_for(lock, std::chrono::milliseconds(1));
            if (boost::this_thread::interruption_enabled() && boost::this_thread::interruption_requested()) {
                --asleep;
                lock.unlock();
                boost::this_thread::interruption_point();
            }
        }
        --asleep;
        Kestrion::Clock::Advance(d);
    }

    void sleepUntil(std::unique_lock<std::mutex>& lock, boost::posix_time::ptime target)
    {
        ++asleep;
        sleepTarget = target;
        reached = sleepStart = Kestrion::Clock::Now();
        changed.notify_all();
        while (!free && Kestrion::Clock::Now() < target && target > limit) {
            if (const boost::posix_time::ptime now = Kestrion::Clock::Now(); now < reached) {
                // The clock was set back: the sleep's end moves back with it.
                target -= reached - now;
                sleepTarget = target;
                reached = sleepStart = now;
                changed.notify_all();
                continue;
            } else {
                reached = now;
            }
            changed.wait_for(lock, std::chrono::milliseconds(1));
            if (boost::this_thread::interruption_enabled() && boost::this_thread::interruption_requested()) {
                --asleep;
                lock.unlock();
                boost::this_thread::interruption_point();
            }
        }
        --asleep;
        if (Kestrion::Clock::Now() < target) Kestrion::Clock::SetNow(target);
    }

    bool wallClock = false;
    boost::posix_time::ptime sleepTarget;
    boost::posix_time::ptime sleepStart; // of the sleep that waits, on the wall clock
    boost::posix_time::ptime reached{boost::posix_time::min_date_time}; // the latest reading known while it waits
    std::mutex mutex;
    std::condition_variable changed;
    boost::posix_time::ptime limit{boost::posix_time::min_date_time};
    int asleep = 0;
    boost::posix_time::time_duration sleepingFor; // of the sleep that waits
    bool free = false;
    Kestrion::ActivityTracker* watched = nullptr; // the tracker of the last run, whose tracking moves the clock
};

} // namespace tracker_testing
