// The running tracking across a clock set forward, both loops, without idle detection: a step of hours or of months
// (a clock set right) is no tracked time: the running block ends at the latest tick, the step's seconds are announced
// as discarded, and the tracking goes on from the clock, nothing walked slot by slot.
#include "ClockStepFixture.h"
#include "common/LogCapture.h"
#include "core/Log.h"

#include <gtest/gtest.h>

using namespace tracker_testing;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using Kestrion::NotificationSource;
using testing_support::LogCapture;

namespace {

class ClockForwardStepsTest : public ClockStepFixture {
protected:
    void SetUp() override { setUpSteps(false); } // the loop moves the clock; a clock set forward waits for the test
};

TEST_P(ClockForwardStepsTest, AStepForwardIsClosedInOneGo)
{
    struct Row {
        const char* name;
        time_duration back; // set back between the start and the first tick (0: not)
        time_duration ahead; // set forward after five minutes of work
        bool tickAfter; // a minute of ticks after the step; else the stop comes first
        long long recorded; // seconds
        long long announced; // seconds
        std::size_t maxBlocks; // 0: any
    };
    const time_duration year = hours(24 * 365), months = hours(24 * 120);
    const Row rows[] = {
        // Five minutes up to the latest tick, then the minute after the step (from the second before the first tick
        // after it, as after a step back).
        {"a year ahead, a minute of work after it", {}, year, true, 300 + 60, year.total_seconds(), 3},
        {"a year ahead, stopped before the next tick", {}, year, false, 300, year.total_seconds(), 2},
        // The step of months back is seen at the first tick; setting the clock right again is a step forward.
        {"months back from the start, set right at the stop", months, months, false, 301, months.total_seconds(), 2},
        {"five hours ahead, a minute of work after it", {}, hours(5), true, 300 + 60, 5 * 3600, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshRow();
        LogCapture log(Log::DEBUG);
        const ptime start = at("10:00:00");
        const ptime back = start - row.back;
        stepper.holdAt(back);
        Kestrion::Clock::SetNow(start);
        if (row.back != time_duration()) setBackAfterNextStartsReading(back);
        ASSERT_TRUE(tracker.StartTracking(website(), Kestrion::Task(), NotificationSource::USER, ptime(), ptime()));
        ASSERT_TRUE(stepper.runUntil(back + minutes(5), tracker));
        const ptime stepTo = Kestrion::Clock::NowSeconds() + row.ahead;
        Kestrion::Clock::SetNow(stepTo);
        if (row.tickAfter) {
            ASSERT_TRUE(stepper.runUntil(stepTo + minutes(1), tracker));
        }
        const ptime stop = Kestrion::Clock::NowSeconds();
        ASSERT_TRUE(tracker.StopTracking(NotificationSource::USER, stop));

        EXPECT_EQ(recordedSeconds(), row.recorded);
        EXPECT_EQ(discardedSeconds(), row.announced);
        if (row.maxBlocks != 0) {
            EXPECT_LE(recordedBlocks(), row.maxBlocks);
        }
        // The running slot's own line, the last block's at the stop; none for a slot passed over.
        EXPECT_LE(log.count("Rolling Activity"), 3);
        EXPECT_LE(log.count("Activity Next: "), 3);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLoops, ClockForwardStepsTest, ::testing::Values(false, true), ClockStepFixture::loopName);

} // namespace
