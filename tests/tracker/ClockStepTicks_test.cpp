// The running tracking's ticks across a clock set back: one set back while a tick runs (a subscriber inside it, the
// system's time service on another thread) is seen by the next tick a second later, not once the clock has caught up
// with the tick that saw it last. Another client's seconds, on a clock ahead of this one, are no reading of it.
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

INSTANTIATE_TEST_SUITE_P(BothLoops, ClockStepTicksTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "LegacyLoop" : "Session";
                         });

} // namespace
