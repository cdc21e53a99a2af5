// The running tracking's ticks across a clock set back: one set back while a tick runs (a subscriber inside it, the
// system's time service on another thread) is seen by the next tick a second later, not once the clock has caught up
// with the tick that saw it last; one set back between the start and the first tick is a step from the start's
// reading. A tick and its loop work with one reading: the clock moving on between them is no step. Another client's
// seconds, on a clock ahead of this one, are no reading of it.
#include "ClockStepFixture.h"
#include "core/Notifications.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace tracker_testing;
using boost::posix_time::hours;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using Kestrion::NotificationSource;

namespace {

class ClockStepTicksTest : public ClockStepFixture {
protected:
    void SetUp() override { setUpSteps(true); }
};

TEST_P(ClockStepTicksTest, AClockSetBackInsideATickIsSeenByTheNextTickASecondLater)
{
    const ptime start = at("10:00:00");
    stepper.holdAt(start);
    Kestrion::Clock::SetNow(start);
    ASSERT_TRUE(tracker.StartTracking(website(), Kestrion::Task(), NotificationSource::USER, ptime(), ptime()));
    ASSERT_TRUE(stepper.runTo(start + seconds(5), tracker));
    // The tick at 10:00:06 reads the clock, then the clock goes back an hour before the tick posts the next one.
    std::atomic<bool> stepped{false};
    UnsubscribeList subscriptions; // also when an assertion leaves early
    subscriptions.add(
        Kestrion::TrackingUpdated.subscribe([&](const Kestrion::Project&, const Kestrion::Task&,
                                                const Kestrion::LimitInfo&, const Kestrion::BreakInfo&, uint32_t) {
            if (Kestrion::Clock::NowSeconds() == start + seconds(6) && !stepped.exchange(true))
                Kestrion::Clock::SetNow(start + seconds(6) - hours(1));
        }));
    ASSERT_TRUE(stepper.runTo(start + seconds(6), tracker));
    subscriptions.clear();
    ASSERT_TRUE(stepped);
    ASSERT_TRUE(stepper.runTo(start + seconds(7) - hours(1), tracker));
    EXPECT_EQ(tracker.currentPass(), 1u) << "the tick after the step has seen it";
}

TEST_P(ClockStepTicksTest, AnotherClientsSecondsAheadOfThisClockAreNoStepBack)
{
    const ptime now = at("10:00:00");
    stepper.holdAt(now);
    Kestrion::Clock::SetNow(now);
    tracker.settleSpan(now - hours(1), now + hours(1)); // mirrored from a client whose clock runs an hour ahead
    ASSERT_TRUE(tracker.StartTracking(website(), Kestrion::Task(), NotificationSource::USER, ptime(), ptime()));
    ASSERT_TRUE(stepper.runTo(now + seconds(5), tracker));
    EXPECT_EQ(tracker.currentPass(), 0u);
}

// The clock set back after the start read it and before the first tick: the first tick sees the step, as any later
// one would, and the time from there is recorded where its labels are free (here all of it). A start that carries a
// reading of its own, taken before the clock went back, begins where the clock reads.
TEST_P(ClockStepTicksTest, AClockSetBackBetweenTheStartAndTheFirstTickIsAStep)
{
    struct Row {
        const char* name;
        time_duration back;
        time_duration worked; // from the step on
        bool ownReading; // the start carries the reading before the step; else it reads the clock itself
    };
    const Row rows[] = {
        {"an hour back, half an hour worked", hours(1), boost::posix_time::minutes(30), false},
        {"ten minutes back, twenty minutes worked", boost::posix_time::minutes(10), boost::posix_time::minutes(20),
         false},
        {"four months back, five minutes worked", hours(24 * 120), boost::posix_time::minutes(5), false},
        {"an hour back behind a start's own reading", hours(1), boost::posix_time::minutes(30), true},
    };
    const ptime start = at("10:00:00");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshRow();
        const ptime back = start - row.back;
        stepper.holdAt(row.ownReading ? back : start);
        Kestrion::Clock::SetNow(row.ownReading ? back : start);
        if (!row.ownReading) setBackAfterNextStartsReading(back);
        ASSERT_TRUE(tracker.StartTracking(website(), Kestrion::Task(), NotificationSource::USER,
                                          row.ownReading ? start : ptime(), ptime()));
        ASSERT_TRUE(stepper.runTo(back + row.worked, tracker));
        const ptime stop = Kestrion::Clock::NowSeconds();
        ASSERT_TRUE(tracker.StopTracking(NotificationSource::USER, stop));
        // The step is seen a second after the reading it is from: the second before it is the new pass's first. A
        // start whose own reading lies ahead of the clock begins at the clock's reading: no step is seen.
        const ptime first = row.ownReading ? back : back - seconds(1);
        EXPECT_EQ(recordedSeconds(), (stop - first).total_seconds());
        EXPECT_EQ(discardedSeconds(), 0);
        EXPECT_EQ(firstRecorded(), first);
    }
}

// The clock moved on between the tick's reading and its loop's (here inside the first tick, in the start's notice):
// the loop's seconds are of the tick's reading, so the tick finds no step back, no pass begins, and the idle time
// kept later begins where the tracking's own time ended, never before the tracking.
TEST_P(ClockStepTicksTest, TheClockMovingOnBetweenATicksReadingAndItsLoopsIsNoStepBack)
{
    Kestrion::Project project = website();
    project.metadata.idle_timeout = 60;
    backend.projects.erase(project.id);
    backend.projects.insert(project);
    const ptime start = at("08:00:00");
    const ptime away = at("08:05:00");
    const ptime wake = at("08:06:00");
    platform.inputAt = [wake](const ptime& t) { return std::make_pair(t >= wake, false); };
    Kestrion::IdleAnswer answer;
    std::atomic<bool> armed{false};
    subscriptions.add(Kestrion::IdlePrompt.subscribe(
        [&](const ptime&, const Kestrion::Project&, const Kestrion::Task&, Kestrion::IdleAnswer given) {
            std::lock_guard lock(mutex);
            answer = std::move(given);
        }));
    subscriptions.add(Kestrion::TrackingStateChanged.subscribe([&](bool tracking, const Kestrion::Project&,
                                                                   const Kestrion::Task&, const Kestrion::LimitInfo&,
                                                                   const Kestrion::BreakInfo&, NotificationSource) {
        if (tracking && armed.exchange(false)) Kestrion::Clock::SetNow(away);
    }));
    stepper.holdAt(start);
    Kestrion::Clock::SetNow(start);
    armed = true;
    ASSERT_TRUE(tracker.StartTracking(project, Kestrion::Task(), NotificationSource::USER, ptime(), ptime()));
    stepper.runTo(wake, tracker);
    Kestrion::IdleAnswer given;
    {
        std::lock_guard lock(mutex);
        given = std::move(answer);
    }
    ASSERT_TRUE(given) << "the idle prompt at the wake";
    given(true, true, project.id, 0); // keep, and stop
    EXPECT_EQ(tracker.currentPass(), 0u) << "no step back";
    EXPECT_EQ(recordedSeconds(), (wake - start).total_seconds());
    EXPECT_EQ(discardedSeconds(), 0);
    EXPECT_EQ(firstRecorded(), start);
}

INSTANTIATE_TEST_SUITE_P(BothLoops, ClockStepTicksTest, ::testing::Values(false, true), ClockStepFixture::loopName);

} // namespace
