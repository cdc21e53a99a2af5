#include "RuleTestSupport.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using tracker_testing::at;

namespace {

const ptime yesterday = at("00:00:00") - hours(24);

class TrackerLimitsTest : public tracker_testing::TrackerFixture {
protected:
    tracker_testing::StateTracker limited{scheduler};
};

struct RemainingCase {
    std::string name;
    LimitInfo info;
    bool tracking;
    const char* lastEnd; // null: no block recorded yet
    const char* t;
    uint32_t organization;
    std::optional<int> remainingMinutes; // empty: no limit applies
};

void PrintTo(const RemainingCase& c, std::ostream* os) { *os << c.name; }

class LimitRemaining : public TrackerLimitsTest, public ::testing::WithParamInterface<RemainingCase> {};

TEST_P(LimitRemaining, CombinesPeriodsWindowAndUnrecordedTime)
{
    const RemainingCase& c = GetParam();
    backend.limits = c.info;
    limited.tracking = c.tracking;
    if (c.lastEnd) limited.setLastActivityEnd(at(c.lastEnd));
    Project project = website();
    project.metadata.organization_id = c.organization;

    time_duration remaining = minutes(-1);
    EXPECT_EQ(limited.GetLimitRemaining(project, at(c.t), remaining), c.remainingMinutes.has_value());
    if (c.remainingMinutes) {
        EXPECT_EQ(remaining, minutes(*c.remainingMinutes));
    }
}

const LimitInfo eightHours = tracker_testing::dailyLimit(hours(8), hours(7) + minutes(30), yesterday);

INSTANTIATE_TEST_SUITE_P(
    Cases, LimitRemaining,
    ::testing::Values(
        RemainingCase{"NotTracking", eightHours, false, "10:00:00", "10:20:00", 3, 30},
        RemainingCase{"TrackingCountsSinceTheLastBlock", eightHours, true, "10:00:00", "10:20:00", 3, 10},
        RemainingCase{"CountedFromThePeriodsStart",
                      tracker_testing::dailyLimit(hours(8), hours(7) + minutes(30), at("10:10:00")), true,
                      "10:00:00", "10:20:00", 3, 20},
        RemainingCase{"TrackingBeforeAnyBlock", eightHours, true, nullptr, "10:20:00", 3, 30},
        RemainingCase{"OverTheAllowanceIsZero", tracker_testing::dailyLimit(hours(8), hours(8) + minutes(10), yesterday),
                      false, nullptr, "10:20:00", 3, 0},
        RemainingCase{"TheWindowIsTighter", tracker_testing::withWindow(eightHours, at("08:00:00"), at("10:35:00")),
                      false, nullptr, "10:20:00", 3, 15},
        RemainingCase{"OnlyAWindow", tracker_testing::withWindow(LimitInfo(), at("08:00:00"), at("10:35:00")), false,
                      nullptr, "10:20:00", 3, 15},
        RemainingCase{"OutsideTheWindow", tracker_testing::withWindow(LimitInfo(), at("08:00:00"), at("10:00:00")),
                      false, nullptr, "10:20:00", 3, 0},
        RemainingCase{"NoOrganization", eightHours, false, nullptr, "10:20:00", 0, std::nullopt},
        RemainingCase{"NoLimitInformation", LimitInfo(), false, nullptr, "10:20:00", 3, std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST_F(TrackerLimitsTest, TheEmptyProjectHasNoLimit)
{
    backend.limits = eightHours;
    time_duration remaining = minutes(-1);
    EXPECT_FALSE(limited.GetLimitRemaining(Project(), at("10:00:00"), remaining));
    EXPECT_EQ(remaining, minutes(-1));
}

TEST_F(TrackerLimitsTest, BlocksAreCutAtTheLimit)
{
    backend.projects.insert(website());
    Project breakProject = makeWorkBreakProject([] {
        BreakPolicy p;
        p.break_id = 4;
        p.break_project_id = 900;
        p.organization_id = 3;
        return p;
    }());
    backend.breakProjects[900] = breakProject;

    struct Case {
        const char* name;
        unsigned int project;
        time_duration used;
        int endMinutes; // of the block 10:00 to 10:10, after the cut
    } const cases[] = {
        {"four minutes left", 7, hours(7) + minutes(56), 4},
        {"ten minutes left", 7, hours(7) + minutes(50), 10},
        {"more left", 7, hours(1), 10},
        {"work-break project", 900, hours(7) + minutes(56), 4},
        {"unknown project", 901, hours(7) + minutes(56), 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.limits = tracker_testing::dailyLimit(hours(8), c.used, yesterday);
        time_duration discarded = minutes(1);
        const ptime end = limited.AdjustForLimits(c.project, at("10:00:00"), at("10:10:00"), discarded);
        EXPECT_EQ(end, at("10:00:00") + minutes(c.endMinutes));
        EXPECT_EQ(discarded, minutes(1) + minutes(10 - c.endMinutes));
    }
}

TEST_F(TrackerLimitsTest, BlocksAreCutAtTheEndOfTheAutomaticStopWindow)
{
    backend.projects.insert(website());
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> windows;
        const char* start;
        const char* end;
        bool governed;
        int overrunMinutes;
        const char* cutEnd;
    } const cases[] = {
        {"runs past the end", {{"09:00:00", "17:00:00"}}, "16:55:00", "17:05:00", true, -5, "17:00:00"},
        {"ends at the end", {{"09:00:00", "17:00:00"}}, "16:55:00", "17:00:00", true, 0, "17:00:00"},
        {"a window follows without a gap",
         {{"09:00:00", "17:00:00"}, {"17:00:00", "18:00:00"}},
         "16:55:00",
         "17:05:00",
         true,
         55,
         "17:05:00"},
        {"a later window", {{"09:00:00", "17:00:00"}, {"17:05:00", "18:00:00"}}, "16:55:00", "17:05:00", true, -5,
         "17:00:00"},
        {"starts before the window", {{"09:00:00", "17:00:00"}}, "08:55:00", "09:05:00", false, 0, "09:05:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.autoStartStop = tracker_testing::shiftRule(3, c.windows);
        time_duration overrun = seconds(0);
        EXPECT_EQ(limited.autoStopOverrun(website(), at(c.start), at(c.end), overrun), c.governed);
        if (c.governed) {
            EXPECT_EQ(overrun, minutes(c.overrunMinutes));
        }

        time_duration discarded = seconds(0);
        bool adjusted = !c.governed;
        const ptime end = limited.AdjustForAutoStopLimits(7, at(c.start), at(c.end), discarded, &adjusted);
        EXPECT_EQ(end, at(c.cutEnd));
        EXPECT_EQ(discarded, at(c.end) - at(c.cutEnd));
        EXPECT_EQ(adjusted, c.governed && c.overrunMinutes <= 0);
    }
    // Another organisation's rule governs nothing.
    backend.autoStartStop = tracker_testing::shiftRule(4, {{"09:00:00", "17:00:00"}});
    time_duration overrun = seconds(0);
    EXPECT_FALSE(limited.autoStopOverrun(website(), at("16:55:00"), at("17:05:00"), overrun));
}

} // namespace
