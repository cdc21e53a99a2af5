// The rows of a clock that steps while a tracking runs, on either loop (the parameter: true for the older loop), its
// loop stepped in lockstep with the test: each row on a tracker and store of its own, the seconds it recorded and
// announced as discarded, and a step back of the clock between a start's reading and its first tick.
#pragma once
#include "LoopStepper.h"
#include "TrackerFixture.h"
#include "core/Notifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

namespace tracker_testing {

class ClockStepFixture : public TrackerFixture, public ::testing::WithParamInterface<bool> {
public:
    static std::string loopName(const ::testing::TestParamInfo<bool>& info)
    {
        return info.param ? "LegacyLoop" : "Session";
    }

protected:
    // wallClock: as LoopStepper::install.
    void setUpSteps(bool wallClock)
    {
        TrackerFixture::SetUp();
        stepper.install(wallClock);
        backend.legacyLoop = GetParam();
        backend.projects.insert(website());
        subscriptions.add(Kestrion::TimeDiscarded.subscribe(
            [this](const boost::posix_time::time_duration& d, Kestrion::NotificationSource) {
                std::lock_guard lock(mutex);
                discarded += d.total_seconds();
            }));
        // A start selects its project after it read the clock and before it posts the first tick.
        subscriptions.add(
            Kestrion::ActiveProjectChanged.subscribe([this](const Kestrion::Project& project, const Kestrion::Task&,
                                                            const Kestrion::LimitInfo&, const Kestrion::BreakInfo&) {
                if (project.id != 0 && stepBack.exchange(false)) Kestrion::Clock::SetNow(stepBackTo);
            }));
    }
    void TearDown() override
    {
        stepper.release();
        tracker.StopTracking(Kestrion::NotificationSource::USER, Kestrion::Clock::NowSeconds());
        subscriptions.clear();
        TrackerFixture::TearDown();
    }

    // A row from here on: a fresh tracker and store, nothing recorded or announced yet.
    void freshRow()
    {
        restartTracker();
        {
            std::lock_guard lock(backend.mutex_);
            backend.recorded.clear();
        }
        std::lock_guard lock(mutex);
        discarded = 0;
    }
    // The next start's reading is followed by a step back of the clock to `to`, before its first tick.
    void setBackAfterNextStartsReading(const boost::posix_time::ptime& to)
    {
        stepBackTo = to;
        stepBack = true;
    }

    long long recordedSeconds()
    {
        std::lock_guard lock(backend.mutex_);
        long long total = 0;
        for (const Kestrion::TrackedActivity& block : backend.recorded) total += block.reading.tracked;
        return total;
    }
    std::size_t recordedBlocks()
    {
        std::lock_guard lock(backend.mutex_);
        return backend.recorded.size();
    }
    boost::posix_time::ptime firstRecorded()
    {
        std::lock_guard lock(backend.mutex_);
        boost::posix_time::ptime first;
        for (const Kestrion::TrackedActivity& block : backend.recorded)
            if (first.is_special() || block.start < first) first = block.start;
        return first;
    }
    long long discardedSeconds()
    {
        std::lock_guard lock(mutex);
        return discarded;
    }

    LoopStepper stepper;
    std::mutex mutex;
    long long discarded = 0;
    UnsubscribeList subscriptions; // ended with the test, also when an assertion leaves early

private:
    std::atomic<bool> stepBack{false};
    boost::posix_time::ptime stepBackTo; // written before stepBack is set
};

} // namespace tracker_testing
