// The running tracking's ticks across a clock set back: one set back while a tick runs (a subscriber inside it, the
// system's time service on another thread) is seen by the next tick a second later, not once the clock has caught up
// with the tick that saw it last. Another client's seconds, on a clock ahead of this one, are no reading of it.
// The older loop: a clock set back between its start and its first tick is a step from the start's reading.
#include "LoopStepper.h"
#include "TrackerFixture.h"
#include "core/Notifications.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace tracker_testing;
using boost::posix_time::hours;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using Kestrion::NotificationSource;

namespace {

class ClockStepTicksTest : public TrackerFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        stepper.install(true);
        backend.legacyLoop = GetParam();
        backend.projects.insert(website());
    }
    void TearDown() override
    {
        stepper.release();
        tracker.StopTracking(NotificationSource::USER, Kestrion::Clock::NowSeconds());
        TrackerFixture::TearDown();
    }
    LoopStepper stepper;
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

// The older loop computes its slots from the clock as it starts: a clock set back before its first tick is a step
// from that reading, and the time from there is recorded, not held until the clock reaches the slots again.
class OlderLoopStartTest : public TrackerFixture {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        stepper.install(true);
        backend.legacyLoop = true;
        backend.projects.insert(website());
    }
    void TearDown() override
    {
        stepper.release();
        tracker.StopTracking(NotificationSource::USER, Kestrion::Clock::NowSeconds());
        TrackerFixture::TearDown();
    }
    long long recordedSeconds()
    {
        std::lock_guard lock(backend.mutex_);
        long long total = 0;
        for (const Kestrion::TrackedActivity& block : backend.recorded) total += block.reading.tracked;
        return total;
    }
    LoopStepper stepper;
};

TEST_F(OlderLoopStartTest, AClockSetBackBeforeTheFirstTickIsAStepFromTheStartsReading)
{
    const ptime start = at("10:00:00");
    const ptime back = start - hours(1);
    stepper.holdAt(start);
    Kestrion::Clock::SetNow(start);
    // The start's own notice comes after the slots are computed and before the first tick: the clock goes back there.
    std::atomic<bool> armed{false};
    std::atomic<bool> stepped{false};
    UnsubscribeList subscriptions; // also when an assertion leaves early
    subscriptions.add(Kestrion::TrackingStateChanged.subscribe(
        [&](bool tracking, const Kestrion::Project&, const Kestrion::Task&, const Kestrion::LimitInfo&,
            const Kestrion::BreakInfo&, NotificationSource) {
            if (tracking && armed && !stepped.exchange(true)) Kestrion::Clock::SetNow(back);
        }));
    armed = true;
    ASSERT_TRUE(tracker.StartTracking(website(), Kestrion::Task(), NotificationSource::USER, ptime(), ptime()));
    ASSERT_TRUE(stepper.runTo(back + seconds(240), tracker));
    subscriptions.clear();
    ASSERT_TRUE(stepped);
    // Every second from the step to the stop is recorded (the loop's own second before the step included: the
    // step is seen a second after the reading it is from).
    const ptime stop = Kestrion::Clock::NowSeconds();
    tracker.StopTracking(NotificationSource::USER, stop);
    EXPECT_EQ(recordedSeconds(), (stop - back).total_seconds() + 1);
    EXPECT_GE(stop, back + seconds(240));
}

INSTANTIATE_TEST_SUITE_P(BothLoops, ClockStepTicksTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "LegacyLoop" : "Session";
                         });

} // namespace
