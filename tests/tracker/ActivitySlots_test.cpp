#include "tracker/ActivityTracker.h"

#include "core/Clock.h"
#include "core/Random.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <random>

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;
using Kestrion::ActivityTracker;

namespace {

ptime at(const char* text) { return time_from_string(std::string("2026-03-02 ") + text); }

class ActivitySlotsTest : public ::testing::Test {
protected:
    void SetUp() override { Kestrion::Clock::SetNow(at("10:00:00")); }
    void TearDown() override { Kestrion::Clock::Reset(); }
};

TEST_F(ActivitySlotsTest, ActivitySlotTable)
{
    struct Case {
        const char* t;
        int interval;
        bool exact;
        const char* start;
        const char* next;
    };
    const Case cases[] = {
        {"10:07:13", 600, false, "10:00:00", "10:10:00"},
        {"10:07:13", 600, true, "10:07:13", "10:10:00"},
        {"10:59:59", 600, false, "10:50:00", "11:00:00"},
        {"10:10:00", 600, false, "10:10:00", "10:20:00"},
        // Seven minutes: slots restart at the hour, next adds the exact interval.
        {"11:02:00", 420, false, "11:00:00", "11:07:00"},
        {"10:57:30", 420, false, "10:56:00", "11:03:00"},
        {"10:13:59", 420, false, "10:07:00", "10:14:00"},
        // Not a whole number of minutes: starts on multiples of the whole minutes, next the exact interval.
        {"10:05:10", 150, false, "10:04:00", "10:06:30"},
        {"10:00:00.250", 60, false, "10:00:00.250", "10:01:00.250"}, // the fraction stays
    };
    for (const Case& c : cases) {
        ptime start, next;
        ActivityTracker::CalculateActivitySlot(at(c.t), c.interval, start, next, c.exact);
        EXPECT_EQ(start, at(c.start)) << c.t << " / " << c.interval;
        EXPECT_EQ(next, at(c.next)) << c.t << " / " << c.interval;
    }
}

TEST_F(ActivitySlotsTest, SubSlotLengthIsRoundedUp)
{
    EXPECT_EQ(ActivityTracker::screenSubSlotSeconds(600, 1), 600);
    EXPECT_EQ(ActivityTracker::screenSubSlotSeconds(600, 3), 200);
    EXPECT_EQ(ActivityTracker::screenSubSlotSeconds(600, 7), 86);
    EXPECT_EQ(ActivityTracker::screenSubSlotSeconds(420, 4), 105);
    EXPECT_EQ(ActivityTracker::screenSubSlotSeconds(420, 8), 53);
}

TEST_F(ActivitySlotsTest, ScreenSlotTable)
{
    struct Case {
        const char* t;
        int interval, frequency;
        const char* slotStart;
        int rest; // seconds left in the sub-slot from t (whole seconds)
    };
    const Case cases[] = {
        {"10:07:13", 600, 3, "10:06:40", 167},     {"10:06:40", 600, 3, "10:06:40", 200}, // at a sub-slot start
        {"10:09:59", 600, 3, "10:06:40", 1}, // one second before the end
        {"10:07:13.999", 600, 3, "10:06:40", 167}, // the fraction is dropped
        {"10:09:00", 600, 7, "10:08:36", 62}, // the 7th sub-slot (516 s) runs past the slot's end
        {"11:05:30", 420, 1, "11:00:00", 90},      {"10:57:30", 420, 2, "10:56:00", 120},
        {"11:06:59", 420, 4, "11:05:15", 1},
    };
    for (const Case& c : cases) {
        ptime slotStart, shot;
        ActivityTracker::CalculateScreenSlot(at(c.t), c.interval, c.frequency, slotStart, shot);
        const ptime whole(at(c.t).date(), seconds(at(c.t).time_of_day().total_seconds()));
        EXPECT_EQ(slotStart, at(c.slotStart)) << c.t;
        EXPECT_EQ(shot.time_of_day().fractional_seconds(), 0) << c.t;
        // Between 10 % and 90 % of the rest, truncated, and before the sub-slot's end.
        EXPECT_GE(shot, whole + seconds(static_cast<long>(0.1 * c.rest))) << c.t;
        EXPECT_LE(shot, whole + seconds(static_cast<long>(0.9 * c.rest))) << c.t;
        EXPECT_LT(shot, whole + seconds(c.rest)) << c.t;
    }
}

TEST_F(ActivitySlotsTest, ScreenshotMomentIsTheSeededDrawOverTheRest)
{
    // Sub 200 s, 167 s left at 10:07:13: the shot is t + trunc(u * 167), u uniform on [0.1, 0.9).
    Random::Engine().seed(20260302u);
    std::mt19937 reference(20260302u);
    std::uniform_real_distribution<double> draw(0.1, 0.9);
    ptime earliest = at("23:00:00"), latest = at("00:00:00");
    for (int i = 0; i < 2000; ++i) {
        ptime slotStart, shot;
        ActivityTracker::CalculateScreenSlot(at("10:07:13"), 600, 3, slotStart, shot);
        const double u = draw(reference);
        ASSERT_EQ(shot, at("10:07:13") + seconds(static_cast<long>(u * 167))) << "draw " << i;
        earliest = std::min(earliest, shot);
        latest = std::max(latest, shot);
    }
    // trunc(0.1 * 167) = 16 s and trunc(0.9 * 167) = 150 s bound the moments; 2000 draws spread over them.
    EXPECT_GE(earliest, at("10:07:29"));
    EXPECT_LE(earliest, at("10:07:35"));
    EXPECT_LE(latest, at("10:09:43"));
    EXPECT_GE(latest, at("10:09:35"));

    // One second left: trunc(u * 1) is always 0.
    for (int i = 0; i < 50; ++i) {
        ptime slotStart, shot;
        ActivityTracker::CalculateScreenSlot(at("10:09:59"), 600, 3, slotStart, shot);
        ASSERT_EQ(shot, at("10:09:59"));
    }
}

} // namespace
