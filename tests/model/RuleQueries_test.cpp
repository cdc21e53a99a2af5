// Queries of the rule set, passive shifts and the weekly periods of the automatic days rule, on a fixed zone.
#include "common/TempDir.h"
#include "core/Clock.h"
#include "model/Rules.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <ctime>

namespace {

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::time_duration;
using boost::posix_time::time_from_string;
using Period = AutomaticTrackingFixedPeriod::Period;

ptime at(const char* text) { return time_from_string(text); }

// In Berlin: UTC+1 in winter, UTC+2 from 2026-03-29 01:00Z to 2026-10-25 01:00Z.
class FixedPeriodTest : public ::testing::Test {
protected:
    FixedPeriodTest() { ::tzset(); }
    ~FixedPeriodTest() override
    {
        zone_.reset();
        ::tzset();
    }

private:
    std::unique_ptr<testing_support::ScopedEnv> zone_ =
        std::make_unique<testing_support::ScopedEnv>("TZ", "Europe/Berlin");
};

PassiveTrackingRule passive(uint32_t org, PassiveTrackingRule::Type type, std::set<uint32_t> sites,
                            std::list<PassiveTrackingRule::Shift> shifts = {})
{
    PassiveTrackingRule rule;
    rule.org_id = org;
    rule.type = type;
    rule.site_ids = std::move(sites);
    rule.shifts = std::move(shifts);
    return rule;
}

TEST(PassiveTrackingRuleTest, ShiftsIncludeBothEndsAndLookBackToTheLatestEnd)
{
    const PassiveTrackingRule rule = passive(1, PassiveTrackingRule::WithinShifts, {1},
                                             {{at("2026-03-02 08:00:00"), at("2026-03-02 16:00:00")},
                                              {at("2026-03-02 17:00:00"), at("2026-03-02 18:00:00")},
                                              {at("2026-03-02 10:00:00"), at("2026-03-02 12:00:00")}});
    const ptime none;
    struct Case {
        const char* t;
        bool active;
        ptime start;
        ptime lastEnd;
    } cases[] = {
        {"2026-03-02 07:59:59", false, none, none},
        {"2026-03-02 08:00:00", true, at("2026-03-02 08:00:00"), none},
        {"2026-03-02 12:00:00", true, at("2026-03-02 08:00:00"), none},
        {"2026-03-02 12:00:01", true, at("2026-03-02 08:00:00"), at("2026-03-02 12:00:00")},
        {"2026-03-02 16:00:00", true, at("2026-03-02 08:00:00"), at("2026-03-02 12:00:00")},
        {"2026-03-02 16:00:00.000001", false, none, at("2026-03-02 16:00:00")},
        {"2026-03-02 20:00:00", false, none, at("2026-03-02 18:00:00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_EQ(rule.isActive(at(c.t)), c.active);
        EXPECT_EQ(rule.currentShiftStart(at(c.t)), c.start);
        EXPECT_EQ(rule.lastShiftEnd(at(c.t)), c.lastEnd);
    }
    EXPECT_TRUE(passive(1, PassiveTrackingRule::Always, {1}).isActive(at("2026-03-02 20:00:00")));
    EXPECT_FALSE(passive(1, PassiveTrackingRule::Unknown, {1}, rule.shifts).isActive(at("2026-03-02 09:00:00")));
}

TEST(RulesTest, OrganizationQueriesAndFirstMatches)
{
    Rules rules;
    rules.addPassiveTrackingRule(passive(7, PassiveTrackingRule::Unknown, {3}));
    rules.addPassiveTrackingRule(passive(8, PassiveTrackingRule::Always, {3, 4}));
    rules.addProjectRule({7, {11}, {3}, false});
    rules.addProjectRule({8, {12}, {4}, true});
    rules.addSiteRule({7, 3, SiteRule::Track, SiteRule::None, 11, 0});
    rules.addSiteRule({8, 3, SiteRule::Notify, SiteRule::Notify, 12, 0});
    const ptime now = at("2026-03-02 09:00:00");

    EXPECT_TRUE(rules.hasPassiveTrackingRules(0));
    EXPECT_TRUE(rules.hasPassiveTrackingRules(8));
    EXPECT_FALSE(rules.hasPassiveTrackingRules(9));
    EXPECT_TRUE(rules.hasSiteRules(7));
    EXPECT_FALSE(rules.hasSiteRules(9));
    EXPECT_TRUE(rules.hasProjectRules(0));
    EXPECT_TRUE(rules.hasRestrictStartRule(0));
    EXPECT_TRUE(rules.hasRestrictStartRule(8));
    EXPECT_FALSE(rules.hasRestrictStartRule(7)); // its rule does not restrict
    // Site 3 is decided by the first rule holding it (never active), site 4 by the second.
    EXPECT_FALSE(rules.isPassiveTrackingActive(3, now));
    EXPECT_TRUE(rules.isPassiveTrackingActive(4, now));
    EXPECT_FALSE(rules.isPassiveTrackingActive(5, now));
    EXPECT_TRUE(rules.isAnyPassiveTrackingActive(now));
    EXPECT_EQ(rules.passiveTrackingOrganization(3), 7u);
    EXPECT_EQ(rules.passiveTrackingOrganization(4), 8u);
    EXPECT_EQ(rules.passiveTrackingOrganization(5), 0u);
    EXPECT_TRUE(rules.isProjectAllowedAtSite(3, 11));
    EXPECT_FALSE(rules.isProjectAllowedAtSite(3, 12));
    EXPECT_EQ(rules.siteRule(3).enter_action, SiteRule::Track);
    EXPECT_EQ(rules.siteRule(5), Rules::NoSiteRule);
    EXPECT_EQ(rules.siteRule(5), SiteRule{});
}

TEST(RulesTest, AutomaticRulesPresenceOrderAndClear)
{
    Rules rules;
    EXPECT_FALSE(rules.hasScheduleRule());
    EXPECT_EQ(rules.automaticRule().organization_id, 0u);
    rules.setShiftRule(AutomaticTrackingShiftRule(7, 1, "shift", 11, 0, false));
    EXPECT_TRUE(rules.hasScheduleRule());
    EXPECT_EQ(rules.automaticRule().id, 1u);
    rules.setActivityRule(AutomaticTrackingActivityRule(7, 3, "activity", 11, 0, false));
    EXPECT_EQ(rules.automaticRule().id, 3u);
    rules.setDaysRule(AutomaticTrackingDaysRule(7, 2, "days", 11, 0, false, {{}}));
    EXPECT_EQ(rules.automaticRule().id, 2u);
    rules.addSiteRule({7, 3, SiteRule::Track, SiteRule::None, 0, 0});
    EXPECT_EQ(rules.ruleCount(), 4u);

    rules.clear();
    EXPECT_FALSE(rules.hasShiftRule() || rules.hasDaysRule() || rules.hasActivityRule());
    EXPECT_TRUE(rules.daysRule().times.empty());
    EXPECT_EQ(rules.ruleCount(), 0u);
}

AutomaticTrackingFixedPeriod period(stdxx::enum_set<WeekDay> days, time_duration start, time_duration stop)
{
    return AutomaticTrackingFixedPeriod{days, start, stop};
}

TEST_F(FixedPeriodTest, FixedPeriodsInLocalTimeAcrossWeeksNightsAndDaylightSaving)
{
    const Period none{ptime(), ptime()};
    const auto monday = period({Monday}, hours(9), hours(17));
    const auto night = period({Friday}, hours(22), hours(6));
    struct Case {
        const char* name;
        AutomaticTrackingFixedPeriod fixed;
        const char* t; // UTC
        Period expected;
    } cases[] = {
        {"running", monday, "2026-03-02 09:00:00", {at("2026-03-02 08:00:00"), at("2026-03-02 16:00:00")}},
        {"not yet started", monday, "2026-03-02 07:00:00", {at("2026-03-02 08:00:00"), at("2026-03-02 16:00:00")}},
        {"ended, next one a week on",
         monday,
         "2026-03-02 17:00:00",
         {at("2026-03-09 08:00:00"), at("2026-03-09 16:00:00")}},
        {"next Monday from Tuesday",
         monday,
         "2026-03-03 09:00:00",
         {at("2026-03-09 08:00:00"), at("2026-03-09 16:00:00")}},
        {"Wednesday after Monday",
         period({Monday, Wednesday}, hours(9), hours(17)),
         "2026-03-02 17:00:00",
         {at("2026-03-04 08:00:00"), at("2026-03-04 16:00:00")}},
        {"stop at midnight",
         period({Monday}, hours(9), hours(0)),
         "2026-03-02 20:00:00",
         {at("2026-03-02 08:00:00"), at("2026-03-02 23:00:00")}},
        {"no days", period({}, hours(9), hours(17)), "2026-03-02 09:00:00", none},
        // Summer time begins at 02:00 local: three local hours are two in UTC.
        {"spring forward",
         period({Sunday}, hours(1), hours(4)),
         "2026-03-29 00:30:00",
         {at("2026-03-29 00:00:00"), at("2026-03-29 02:00:00")}},
        {"night, before it", night, "2026-03-06 19:00:00", {at("2026-03-06 21:00:00"), at("2026-03-07 05:00:00")}},
        {"night, past midnight", night, "2026-03-07 02:00:00", {at("2026-03-06 21:00:00"), at("2026-03-07 05:00:00")}},
        {"night, after it", night, "2026-03-07 06:00:00", {at("2026-03-13 21:00:00"), at("2026-03-14 05:00:00")}},
        // Summer time ends at 03:00 local on the Sunday: the night is nine UTC hours.
        {"night, fall back",
         period({Saturday}, hours(22), hours(6)),
         "2026-10-25 03:00:00",
         {at("2026-10-24 20:00:00"), at("2026-10-25 05:00:00")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fixed.periodAt(at(c.t)), c.expected);
    }
}

// The hour the clocks skip and the hour they repeat give the same periods whenever they are asked for, and a
// stop equal to the start is a whole day.
TEST_F(FixedPeriodTest, PeriodsInTheClockChangeHoursAndWholeDaysAreTheSameWhenAskedInWinterOrSummer)
{
    const Period none{ptime(), ptime()};
    struct Case {
        const char* name;
        AutomaticTrackingFixedPeriod fixed;
        const char* t;
        Period expected;
    } cases[] = {
        // 02:00-03:00 does not exist on 2026-03-29: a start at 02:30 moves to 03:00 summer time.
        {"start in the skipped hour",
         period({Sunday}, hours(2) + minutes(30), hours(3) + minutes(30)),
         "2026-03-29 00:00:00",
         {at("2026-03-29 01:00:00"), at("2026-03-29 01:30:00")}},
        {"stop in the skipped hour",
         period({Sunday}, hours(1) + minutes(30), hours(2) + minutes(30)),
         "2026-03-29 00:00:00",
         {at("2026-03-29 00:30:00"), at("2026-03-29 01:00:00")}},
        // 02:00-03:00 comes twice on 2026-10-25: 02:30 is its first occurrence, in summer time.
        {"start in the repeated hour",
         period({Sunday}, hours(2) + minutes(30), hours(3) + minutes(30)),
         "2026-10-24 22:00:00",
         {at("2026-10-25 00:30:00"), at("2026-10-25 02:30:00")}},
        {"whole day", period({Monday}, hours(9), hours(9)), "2026-03-02 09:00:00",
         {at("2026-03-02 08:00:00"), at("2026-03-03 08:00:00")}},
        {"whole day, on the next morning", period({Monday}, hours(9), hours(9)), "2026-03-03 07:00:00",
         {at("2026-03-02 08:00:00"), at("2026-03-03 08:00:00")}},
        {"whole day from midnight", period({Monday}, hours(0), hours(0)), "2026-03-02 12:00:00",
         {at("2026-03-01 23:00:00"), at("2026-03-02 23:00:00")}},
        {"no whole day on other days", period({Monday}, hours(9), hours(9)), "2026-03-03 09:00:00",
         {at("2026-03-09 08:00:00"), at("2026-03-10 08:00:00")}},
    };
    for (const char* asked : {"2026-01-15 12:00:00", "2026-07-01 12:00:00"}) {
        SCOPED_TRACE(std::string("asked on ") + asked);
        Clock::SetNow(at(asked));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.fixed.periodAt(at(c.t)), c.expected);
            EXPECT_NE(c.fixed.periodAt(at(c.t)), none);
        }
    }
    Clock::Reset();
}

TEST_F(FixedPeriodTest, PeriodsFromTakesTheWeekInDateOrderUpToTheLimit)
{
    const auto fixed = period({Monday, Wednesday, Friday}, hours(9), hours(10));
    const boost::gregorian::date tuesday(2026, 3, 3);
    const auto all = fixed.periodsFrom(tuesday, 0);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].first, at("2026-03-04 08:00:00"));
    EXPECT_EQ(all[1].first, at("2026-03-06 08:00:00"));
    EXPECT_EQ(all[2].first, at("2026-03-09 08:00:00"));
    EXPECT_EQ(fixed.periodsFrom(tuesday, 2).size(), 2u);
    EXPECT_EQ(fixed.periodOn(tuesday), (Period{ptime(), ptime()}));
}

} // namespace
