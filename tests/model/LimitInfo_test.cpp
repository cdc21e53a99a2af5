#include "model/LimitGroupMap.h"
#include "model/LimitInfo.h"
#include "model/LimitPeriodMap.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

namespace {

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using boost::posix_time::time_from_string;

ptime at(const char* text) { return time_from_string(text); }

LimitPeriod period(const char* id, time_duration allowed, time_duration used, const char* start = "2026-03-29 00:00:00",
                   const char* stop = "2026-03-30 00:00:00")
{
    LimitPeriod p;
    p.period_id = id;
    p.allowed = allowed;
    p.used = used;
    p.start_time = at(start);
    p.stop_time = at(stop);
    return p;
}

TEST(LimitInfo, TheDefaultLimitsNothing)
{
    const LimitInfo none;
    const ptime now = at("2026-03-29 12:00:00");
    EXPECT_FALSE(none.hasLimit());
    EXPECT_FALSE(none.hasKind());
    EXPECT_FALSE(none.isExhausted());
    EXPECT_FALSE(none.isRestrictedAt(now));
    EXPECT_EQ(none.remaining(now), seconds(0));
    EXPECT_EQ(none.limitingSlot(now), 0);
    EXPECT_TRUE(none.nextChange().is_not_a_date_time());
    EXPECT_TRUE(none.tighterPeriod() == LimitPeriod());
}

TEST(LimitInfo, AWindowKindWithoutAWindowForbidsTracking)
{
    LimitInfo info;
    info.kind = 1;
    EXPECT_TRUE(info.isRestrictedAt(at("2026-03-29 12:00:00")));
    EXPECT_EQ(info.remaining(at("2026-03-29 12:00:00")), seconds(0));
    EXPECT_EQ(info.limitingSlot(at("2026-03-29 12:00:00")), 3);
    info.kind = 2;
    EXPECT_EQ(info.limitingSlot(at("2026-03-29 12:00:00")), 4);
}

struct WindowCase {
    const char* name;
    const char* time;
    bool restricted;
    time_duration left;
};

class LimitInfoWindow : public ::testing::TestWithParam<WindowCase> {};

// A window from 09:00 to 17:00 on the day clocks go forward in Europe (all times UTC).
TEST_P(LimitInfoWindow, AllowsTrackingFromItsStartUntilBeforeItsStop)
{
    LimitInfo info;
    info.kind = 1;
    info.windowPeriod = period("w", hours(0), hours(0), "2026-03-29 09:00:00", "2026-03-29 17:00:00");
    EXPECT_EQ(info.isRestrictedAt(at(GetParam().time)), GetParam().restricted);
    EXPECT_EQ(info.remainingInWindow(at(GetParam().time)), GetParam().left);
    EXPECT_EQ(info.remaining(at(GetParam().time)), GetParam().left);
}

INSTANTIATE_TEST_SUITE_P(Cases, LimitInfoWindow,
                         ::testing::Values(WindowCase{"AtStart", "2026-03-29 09:00:00", false, hours(8)},
                                           WindowCase{"Inside", "2026-03-29 16:30:00", false, minutes(30)},
                                           WindowCase{"AtStop", "2026-03-29 17:00:00", true, seconds(0)},
                                           WindowCase{"Before", "2026-03-29 08:59:59", true, seconds(0)}),
                         [](const auto& info) { return info.param.name; });

TEST(LimitInfo, AWindowOfKindZeroIsIgnoredButStillCounts)
{
    LimitInfo info;
    info.windowPeriod = period("w", hours(0), hours(0), "2026-03-29 09:00:00", "2026-03-29 17:00:00");
    const ptime noon = at("2026-03-29 12:00:00");
    EXPECT_FALSE(info.isRestrictedAt(noon));
    EXPECT_EQ(info.remaining(noon), seconds(0));
    EXPECT_TRUE(info.nextChange().is_not_a_date_time());
    EXPECT_NE(info, LimitInfo());
}

TEST(LimitInfo, TheTighterDurationPeriod)
{
    LimitInfo info;
    info.dailyPeriod = period("d", hours(8), hours(6));
    info.weeklyPeriod = period("w", hours(40), hours(38));
    const ptime noon = at("2026-03-29 12:00:00");
    EXPECT_EQ(info.tighterPeriod().period_id, "d") << "a tie goes to the daily period";
    EXPECT_EQ(info.limitingSlot(noon), 2) << "on equal times the weekly period wins";
    EXPECT_EQ(info.remaining(noon), hours(2));
    info.dailyPeriod.used = hours(7);
    EXPECT_EQ(info.tighterPeriod().period_id, "d");
    EXPECT_EQ(info.limitingSlot(noon), 1);
    info.dailyPeriod.used = hours(9);
    EXPECT_EQ(info.tighterRemaining(), hours(-1));
    EXPECT_TRUE(info.isExhausted());
    EXPECT_EQ(info.remaining(noon), hours(-1));
}

TEST(LimitInfo, EqualityLooksAtThePeriodsAndTheKindOnly)
{
    LimitInfo a;
    a.dailyPeriod = period("d", hours(8), hours(1));
    LimitInfo b = a;
    b.dailyPeriod.allowed = hours(2);
    b.dailyPeriod.used = hours(5);
    b.nextLimitStart = at("2026-03-30 00:00:00");
    EXPECT_EQ(a, b);
    b.kind = 2;
    EXPECT_NE(a, b);
}

TEST(LimitInfo, NextChange)
{
    LimitInfo info;
    info.nextLimitStart = at("2026-03-30 00:00:00");
    EXPECT_EQ(info.nextChange(), info.nextLimitStart);
    EXPECT_EQ(info.nextStart(), info.nextLimitStart);
    info.nextWindowStart = at("2026-03-29 20:00:00");
    EXPECT_EQ(info.nextStart(), info.nextWindowStart);
    info.weeklyPeriod = period("w", hours(40), hours(1), "2026-03-23 00:00:00", "2026-03-29 18:00:00");
    EXPECT_EQ(info.nextChange(), at("2026-03-29 18:00:00"));
}

TEST(LimitInfo, AddUsedLeavesTheWindowAlone)
{
    LimitInfo info;
    info.dailyPeriod = period("d", hours(8), hours(1));
    info.weeklyPeriod = period("w", hours(40), hours(2));
    info.windowPeriod = period("x", hours(8), hours(3));
    info.addUsed(minutes(30));
    EXPECT_EQ(info.dailyPeriod.used, hours(1) + minutes(30));
    EXPECT_EQ(info.weeklyPeriod.used, hours(2) + minutes(30));
    EXPECT_EQ(info.windowPeriod.used, hours(3));
    EXPECT_TRUE(info.containsPeriod("x"));
    EXPECT_FALSE(info.containsPeriod("y"));
}

TEST(LimitInfo, KindFromType)
{
    EXPECT_EQ(LimitInfo::kindFromType(0), 0);
    EXPECT_EQ(LimitInfo::kindFromType(1), 1);
    EXPECT_EQ(LimitInfo::kindFromType(2), 2);
    EXPECT_EQ(LimitInfo::kindFromType(-1), 0);
}

} // namespace
