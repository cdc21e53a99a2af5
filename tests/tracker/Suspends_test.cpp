// A suspend of the machine while tracking, both loops: wall time that passed with no tick of the tracking is no work
// the agent saw. Without idle detection the ticks record what they counted and the time without a tick is announced
// as discarded with its length, whatever its length; a tick late by seconds is tracked time. With idle detection,
// idle time begun before a suspend of a day or more is asked about at the wake, the suspend left out, and kept or
// discarded as answered.
#include "ClockStepFixture.h"
#include "core/Notifications.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace tracker_testing;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using Kestrion::NotificationSource;

namespace {

const ptime friday = boost::posix_time::time_from_string("2026-03-06 16:00:00");

class SuspendsTest : public ClockStepFixture {
protected:
    void SetUp() override { setUpSteps(false); } // the loop moves the clock; a suspend waits for the test

    // Tracks the project from Friday 16:00 until `until`, then the machine is suspended for `suspend`: the first tick
    // after it comes a second later.
    void trackAndSuspend(const Kestrion::Project& tracked, const ptime& until, const time_duration& suspend)
    {
        stepper.holdAt(friday);
        Kestrion::Clock::SetNow(friday);
        ASSERT_TRUE(tracker.StartTracking(tracked, Kestrion::Task(), NotificationSource::USER, ptime(), ptime()));
        ASSERT_TRUE(stepper.runUntil(until, tracker));
        Kestrion::Clock::SetNow(until + suspend);
    }
};

// Friday 16:00 tracking with input, suspended at 17:00, woken and ten minutes worked, then stopped.
TEST_P(SuspendsTest, WithoutIdleDetectionTheTimeWithoutATickIsAnnouncedWhateverItsLength)
{
    struct Row {
        const char* name;
        time_duration suspend;
        long long recorded; // seconds
        long long announced; // seconds
    };
    const long long worked = 3600 + 600;
    const Row rows[] = {
        // A tick late on a loaded machine: its seconds are tracked time, up to 59 s from the tick before.
        {"a tick five seconds late", seconds(5), worked + 5, 0},
        {"59 s from one tick to the next", seconds(58), worked + 58, 0},
        // A minute from one tick to the next, the shortest idle threshold, is no tick late: nothing saw the user.
        {"a minute from one tick to the next", seconds(59), worked, 59},
        {"an hour", hours(1), worked, 3600},
        {"a night of 15 hours", hours(15), worked, 15 * 3600},
        {"23 hours", hours(23), worked, 23 * 3600},
        {"a second short of a day", hours(24) - seconds(1), worked, 24 * 3600 - 1},
        {"25 hours", hours(25), worked, 25 * 3600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshRow();
        const ptime suspendedAt = friday + hours(1);
        trackAndSuspend(website(), suspendedAt, row.suspend);
        const ptime stop = suspendedAt + row.suspend + minutes(10);
        ASSERT_TRUE(stepper.runUntil(stop, tracker));
        ASSERT_TRUE(tracker.StopTracking(NotificationSource::USER, stop));
        EXPECT_EQ(recordedSeconds(), row.recorded);
        EXPECT_EQ(discardedSeconds(), row.announced);
    }
}

// The same suspend of an hour, stopped before the first tick after it: the stop comes at the wake.
TEST_P(SuspendsTest, WithoutIdleDetectionAStopAtTheWakeAnnouncesTheSuspend)
{
    const ptime suspendedAt = friday + hours(1);
    trackAndSuspend(website(), suspendedAt, hours(1));
    ASSERT_TRUE(tracker.StopTracking(NotificationSource::USER, suspendedAt + hours(1)));
    EXPECT_EQ(recordedSeconds(), 3600);
    EXPECT_EQ(discardedSeconds(), 3600);
}

// Idle timeout 300 s, last input 16:50, suspended at 17:00 for 25 hours, the prompt answered a minute after the wake
// and tracking stopped there: the prompt asks about the idle time from 16:50:01, the suspend is announced, and a keep
// keeps the idle time before it and the minute after the wake.
TEST_P(SuspendsTest, IdleTimeBegunBeforeASuspendOfADayIsAskedAboutAndKeptAsAnswered)
{
    struct Row {
        const char* name;
        bool keep;
        long long recorded; // seconds
        long long announced; // seconds
    };
    const long long worked = 50 * 60 + 1, before = 599, afterWake = 61, suspend = 25 * 3600;
    const Row rows[] = {
        {"kept", true, worked + before + afterWake, suspend},
        {"discarded", false, worked, suspend + before + afterWake},
    };
    Kestrion::Project tracked = website();
    tracked.metadata.idle_timeout = 300;
    backend.projects.erase(tracked.id);
    backend.projects.insert(tracked);
    const ptime lastInput = friday + minutes(50), suspendedAt = friday + hours(1);
    platform.inputAt = [lastInput](const ptime& t) {
        return std::make_pair(t <= lastInput || t > lastInput + hours(2), false);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshRow();
        Kestrion::IdleAnswer answer;
        ptime asked;
        UnsubscribeList prompts; // also when an assertion leaves early
        prompts.add(Kestrion::IdlePrompt.subscribe(
            [&](const ptime& idleStart, const Kestrion::Project&, const Kestrion::Task&, Kestrion::IdleAnswer given) {
                std::lock_guard lock(mutex);
                answer = std::move(given);
                asked = idleStart;
            }));
        trackAndSuspend(tracked, suspendedAt, hours(25));
        EXPECT_FALSE(stepper.runUntil(suspendedAt + hours(25) + seconds(1), tracker)) << "the wake ends the tracking";
        Kestrion::IdleAnswer given;
        {
            std::lock_guard lock(mutex);
            given = std::move(answer);
            EXPECT_EQ(asked, lastInput + seconds(1)) << "the prompt asks about the idle time before the suspend";
        }
        ASSERT_TRUE(given) << "the idle prompt at the wake";
        Kestrion::Clock::SetNow(suspendedAt + hours(25) + seconds(1) + minutes(1));
        given(row.keep, true, tracked.id, 0); // and stop
        EXPECT_EQ(recordedSeconds(), row.recorded);
        EXPECT_EQ(discardedSeconds(), row.announced);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLoops, SuspendsTest, ::testing::Values(false, true), ClockStepFixture::loopName);

} // namespace
