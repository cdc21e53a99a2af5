#include "core/Clock.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

namespace {

class ClockTest : public ::testing::Test {
protected:
    void TearDown() override { Kestrion::Clock::Reset(); }
};

// On a fixed clock the steady clock counts the time that passes (Advance, a sleep), never a clock set: a step either
// way, or a suspend the test stands for by setting the clock ahead.
TEST_F(ClockTest, TheSteadyClockCountsTimePassingAndNoClockSet)
{
    using boost::posix_time::minutes;
    using boost::posix_time::seconds;
    using boost::posix_time::time_duration;
    using boost::posix_time::time_from_string;
    const time_duration real = Kestrion::Clock::Steady();
    Kestrion::Clock::SetNow(time_from_string("2026-03-02 10:00:00"));
    const time_duration fixed = Kestrion::Clock::Steady();
    EXPECT_GE(fixed, real) << "a clock fixed goes on from the steady clock's reading";

    Kestrion::Clock::SetNow(time_from_string("2026-03-02 13:00:00"));
    Kestrion::Clock::SetNow(time_from_string("2026-03-02 09:00:00"));
    Kestrion::Clock::Advance(minutes(-5));
    EXPECT_EQ(Kestrion::Clock::Steady(), fixed);

    Kestrion::Clock::Advance(seconds(70));
    Kestrion::Clock::SleepFor(seconds(2));
    EXPECT_EQ(Kestrion::Clock::Steady(), fixed + seconds(72));
    EXPECT_EQ(Kestrion::Clock::Now(), time_from_string("2026-03-02 08:56:12"));

    Kestrion::Clock::Reset();
    const time_duration again = Kestrion::Clock::Steady();
    EXPECT_GE(again, real);
    EXPECT_GE(Kestrion::Clock::Steady(), again);
}

} // namespace
