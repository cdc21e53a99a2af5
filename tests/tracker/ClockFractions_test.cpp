// The readings of a real clock carry fractions of a second, and a span without a tick or a step of the clock changes
// the fraction: both loops count whole seconds, so every second from the start to the stop is recorded or announced
// once, also across a slot's end after the span.
#include "ClockStepFixture.h"

#include <gtest/gtest.h>

using namespace tracker_testing;
using boost::posix_time::milliseconds;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using Kestrion::NotificationSource;

namespace {

class ClockFractionsTest : public ClockStepFixture {
protected:
    void SetUp() override { setUpSteps(false); } // the loop moves the clock
};

// Tracked from 16:05 with input, the ticks at .800 of each second; at 16:06:00.800 the clock jumps, its readings at
// .300 from then on (a reading late in its second, then one early in it); the slot ends at 16:10, and the tracking
// is stopped at 16:12:00.300.
TEST_P(ClockFractionsTest, EverySecondIsRecordedOrAnnouncedWhateverTheFraction)
{
    struct Row {
        const char* name;
        time_duration jump; // from 16:06:00.800
        long long recorded; // seconds
        long long announced; // seconds
    };
    const Row rows[] = {
        // The first tick after the span comes a second after the jump, at 16:08:01.300: recorded up to the latest
        // tick and from the second before it, 60 + 240, and the 120 s between announced.
        {"a suspend of two minutes", minutes(2) - milliseconds(500), 300, 120},
        {"a tick late by seconds", seconds(5) - milliseconds(500), 420, 0},
        // Set back to 16:01:00.300: the tracking goes on from 16:01:00 in a new pass, and the minute at the labels
        // recorded already is announced.
        {"the clock set back five minutes", -minutes(5) - milliseconds(500), 660, 60},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshRow();
        const ptime start = at("16:05:00"), jumpAt = at("16:06:00") + milliseconds(800);
        stepper.holdAt(start);
        Kestrion::Clock::SetNow(start + milliseconds(800));
        ASSERT_TRUE(tracker.StartTracking(website(), Kestrion::Task(), NotificationSource::USER, ptime(), ptime()));
        ASSERT_TRUE(stepper.runUntil(jumpAt, tracker));
        stepper.holdAt(jumpAt + row.jump);
        Kestrion::Clock::SetNow(jumpAt + row.jump);
        const ptime stop = at("16:12:00") + milliseconds(300);
        ASSERT_TRUE(stepper.runUntil(stop, tracker));
        ASSERT_TRUE(tracker.StopTracking(NotificationSource::USER, Kestrion::Clock::NowSeconds()));
        EXPECT_EQ(recordedSeconds(), row.recorded);
        EXPECT_EQ(discardedSeconds(), row.announced);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLoops, ClockFractionsTest, ::testing::Values(false, true), ClockStepFixture::loopName);

} // namespace
