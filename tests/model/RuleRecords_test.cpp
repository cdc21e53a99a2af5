#include "model/BreakPolicy.h"
#include "model/LimitGroup.h"
#include "model/LimitPeriod.h"
#include "model/Rules.h"
#include "model/ShiftPeriod.h"

#include "XmlRecords.h"

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

Rules fullRules()
{
    Rules rules;
    PassiveTrackingRule passive;
    passive.org_id = 7;
    passive.type = PassiveTrackingRule::WithinShifts;
    passive.site_ids = {3, 9};
    passive.shifts.push_back({time_from_string("2026-03-29 00:30:00"), time_from_string("2026-03-29 08:15:00.250")});
    rules.passive_tracking_rules.push_back(passive);
    PassiveTrackingRule unknown;
    unknown.type = PassiveTrackingRule::Unknown;
    rules.passive_tracking_rules.push_back(unknown);
    rules.project_rules.push_back({7, {11, 12}, {3}, true});
    rules.site_rules.push_back({7, 3, SiteRule::Track, SiteRule::Notify, 11, 21});
    rules.automatic_tracking_shift_rule = AutomaticTrackingShiftRule(7, 1, "Shifts", 11, 21, true);
    rules.automatic_tracking_shift_rule.fallback_project_id = 12;
    AutomaticTrackingFixedPeriod period{{Monday, Friday}, hours(22), hours(6) + minutes(30)};
    rules.automatic_tracking_days_rule = AutomaticTrackingDaysRule(7, 2, "Nights", 11, 0, false, {period, {}});
    rules.automatic_tracking_activity_rule = AutomaticTrackingActivityRule(7, 3, "Always <&> \"on\"", 12, 0, true);
    return rules;
}

void expectSameBase(const AutomaticTrackingBaseRule& a, const AutomaticTrackingBaseRule& b)
{
    EXPECT_EQ(a.organization_id, b.organization_id);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.start_project_id, b.start_project_id);
    EXPECT_EQ(a.start_task_id, b.start_task_id);
    EXPECT_EQ(a.fallback_project_id, b.fallback_project_id);
    EXPECT_EQ(a.wait_until_active, b.wait_until_active);
}

TEST(RuleRecords, RulesRoundTripWithEveryList)
{
    const Rules in = fullRules();
    const std::string xml = xml_records::write(in);
    const Rules out = xml_records::read<Rules>(xml);

    ASSERT_EQ(out.passive_tracking_rules.size(), 2u);
    const PassiveTrackingRule& passive = out.passive_tracking_rules.front();
    EXPECT_EQ(passive.org_id, 7u);
    EXPECT_EQ(passive.type, PassiveTrackingRule::WithinShifts);
    EXPECT_EQ(passive.site_ids, (std::set<uint32_t>{3, 9}));
    ASSERT_EQ(passive.shifts.size(), 1u);
    EXPECT_EQ(passive.shifts.front().start_time, in.passive_tracking_rules.front().shifts.front().start_time);
    EXPECT_EQ(passive.shifts.front().stop_time, in.passive_tracking_rules.front().shifts.front().stop_time);
    EXPECT_EQ(out.passive_tracking_rules.back().type, PassiveTrackingRule::Unknown);

    ASSERT_EQ(out.project_rules.size(), 1u);
    EXPECT_EQ(out.project_rules.front().organization_id, 7u);
    EXPECT_EQ(out.project_rules.front().project_ids, (std::set<uint32_t>{11, 12}));
    EXPECT_EQ(out.project_rules.front().site_ids, (std::set<uint32_t>{3}));
    EXPECT_TRUE(out.project_rules.front().restrict_start);

    ASSERT_EQ(out.site_rules.size(), 1u);
    const SiteRule& site = out.site_rules.front();
    EXPECT_EQ(site.organization_id, 7u);
    EXPECT_EQ(site.site_id, 3u);
    EXPECT_EQ(site.enter_action, SiteRule::Track);
    EXPECT_EQ(site.exit_action, SiteRule::Notify);
    EXPECT_EQ(site.start_project_id, 11u);
    EXPECT_EQ(site.start_task_id, 21u);

    expectSameBase(out.automatic_tracking_shift_rule, in.automatic_tracking_shift_rule);
    expectSameBase(out.automatic_tracking_days_rule, in.automatic_tracking_days_rule);
    expectSameBase(out.automatic_tracking_activity_rule, in.automatic_tracking_activity_rule);
    ASSERT_EQ(out.automatic_tracking_days_rule.times.size(), 2u);
    const AutomaticTrackingFixedPeriod& period = out.automatic_tracking_days_rule.times.front();
    EXPECT_EQ(period.days_of_week, (stdxx::enum_set<WeekDay>{Monday, Friday}));
    EXPECT_EQ(period.start_time, hours(22));
    EXPECT_EQ(period.stop_time, hours(6) + minutes(30));
    EXPECT_TRUE(out.automatic_tracking_days_rule.times.back().days_of_week.empty());

    // Each rule names its kind first; a passive rule holds two "type" elements, the kind text first.
    for (const char* kind : {"<type>passive_tracking</type>", "<type>sites_projects</type>", "<type>site</type>",
                             "<type>automatic_tracking_shifts</type>", "<type>automatic_tracking_days</type>",
                             "<type>automatic_tracking_always</type>"}) {
        EXPECT_NE(xml.find(kind), std::string::npos) << kind;
    }
    EXPECT_NE(xml.find("<type>passive_tracking</type>\n\t\t\t<org_id>7</org_id>\n\t\t\t<type>1</type>"),
              std::string::npos);
}

TEST(RuleRecords, LimitGroupPeriodShiftAndBreakRoundTrip)
{
    LimitGroup group;
    group.group_id = "g-1";
    group.organization_id = 0x1'0000'0007ull;
    group.type = LimitGroup::Daily;
    group.restrict_when = true;
    group.restrict_duration = true;
    const LimitGroup groupOut = xml_records::roundTrip(std::list<LimitGroup>{group}).front();
    EXPECT_EQ(groupOut.group_id, "g-1");
    EXPECT_EQ(groupOut.organization_id, 0x1'0000'0007ull);
    EXPECT_EQ(groupOut.type, LimitGroup::Daily);
    EXPECT_TRUE(groupOut.restrict_when);
    EXPECT_TRUE(groupOut.restrict_duration);

    LimitPeriod period;
    period.period_id = "p-1";
    period.limit_group_id = "g-1";
    period.allowed = hours(8);
    period.server_used = minutes(90);
    period.start_time = time_from_string("2026-10-25 00:00:00");
    period.stop_time = time_from_string("2026-10-26 00:00:00");
    period.used = hours(3);
    period.group_organization_id = 7;
    const std::string periodXml = xml_records::write(std::list<LimitPeriod>{period});
    const LimitPeriod periodOut = xml_records::readList<LimitPeriod>(periodXml).front();
    EXPECT_EQ(periodOut.period_id, "p-1");
    EXPECT_EQ(periodOut.limit_group_id, "g-1");
    EXPECT_EQ(periodOut.allowed, hours(8));
    EXPECT_EQ(periodOut.server_used, minutes(90));
    EXPECT_EQ(periodOut.start_time, period.start_time);
    EXPECT_EQ(periodOut.stop_time, period.stop_time);
    EXPECT_EQ(periodOut.used, minutes(90)) << "used starts from server_used";
    EXPECT_EQ(periodOut.group_organization_id, 0u) << "in memory only";
    EXPECT_FALSE(xml_records::has(periodXml, "used"));

    const ShiftPeriod shift("s-1", 4, 7, time_from_string("2026-03-29 01:00:00"), ptime());
    const ShiftPeriod shiftOut = xml_records::roundTrip(std::list<ShiftPeriod>{shift}).front();
    EXPECT_EQ(shiftOut.id, "s-1");
    EXPECT_EQ(shiftOut.shift_id, 4u);
    EXPECT_EQ(shiftOut.organization_id, 7u);
    EXPECT_EQ(shiftOut.start, shift.start);
    EXPECT_TRUE(shiftOut.stop.is_not_a_date_time());

    BreakPolicy policy;
    policy.break_id = 5;
    policy.organization_id = 7;
    policy.break_project_id = 13;
    policy.restriction = {2, hours(4), hours(2), minutes(45)};
    policy.name = "Lunch";
    policy.paid = true;
    policy.duration = minutes(30);
    policy.notify = true;
    policy.setServerBreakTime(minutes(10));
    policy.setTotalBreakTime(minutes(12));
    const BreakPolicy policyOut = xml_records::roundTrip(std::list<BreakPolicy>{policy}).front();
    EXPECT_EQ(policyOut.break_id, 5u);
    EXPECT_EQ(policyOut.organization_id, 7u);
    EXPECT_EQ(policyOut.break_project_id, 13u);
    EXPECT_EQ(policyOut.restriction.restriction_type, 2);
    EXPECT_EQ(policyOut.restriction.restriction_earn_req_per_session, hours(4));
    EXPECT_EQ(policyOut.restriction.restriction_earn_req_per_block, hours(2));
    EXPECT_EQ(policyOut.restriction.restriction_block_duration, minutes(45));
    EXPECT_EQ(policyOut.name, "Lunch");
    EXPECT_TRUE(policyOut.paid);
    EXPECT_EQ(policyOut.duration, minutes(30));
    EXPECT_TRUE(policyOut.notify);
    EXPECT_EQ(policyOut.serverBreakTime(), seconds(0)) << "in memory only";
    EXPECT_EQ(policyOut.totalBreakTime(), seconds(0)) << "in memory only";
}

// Rules of class version 0: passive rules only, themselves of version 0 (no shifts).
TEST(RuleRecords, RulesVersionZeroKeepsTheOtherListsAndRulesAtTheirDefaults)
{
    const Rules rules = xml_records::read<Rules>(xml_records::fixture("Rules_v0.xml"));
    ASSERT_EQ(rules.passive_tracking_rules.size(), 1u);
    EXPECT_EQ(rules.passive_tracking_rules.front().org_id, 7u);
    EXPECT_EQ(rules.passive_tracking_rules.front().type, PassiveTrackingRule::Always);
    EXPECT_EQ(rules.passive_tracking_rules.front().site_ids, (std::set<uint32_t>{3}));
    EXPECT_TRUE(rules.passive_tracking_rules.front().shifts.empty());
    EXPECT_TRUE(rules.project_rules.empty());
    EXPECT_TRUE(rules.site_rules.empty());
    EXPECT_EQ(rules.automatic_tracking_shift_rule.organization_id, 0u);
    EXPECT_EQ(rules.automatic_tracking_days_rule.organization_id, 0u);
    EXPECT_EQ(rules.automatic_tracking_activity_rule.organization_id, 0u);
}

// Rules of class version 3 with rules of version 0: no activity rule, no fallback project, version-0 project
// and site rules without an organisation, and a site rule whose kind text reads "passive_tracking".
TEST(RuleRecords, RulesVersionThreeWithVersionZeroRules)
{
    Rules rules;
    rules.automatic_tracking_shift_rule.fallback_project_id = 99; // kept: version 0 does not hold it
    rules.automatic_tracking_activity_rule.organization_id = 42;
    rules = xml_records::read<Rules>(xml_records::fixture("Rules_v3.xml"), rules);

    ASSERT_EQ(rules.project_rules.size(), 1u);
    EXPECT_EQ(rules.project_rules.front().organization_id, 0u);
    EXPECT_EQ(rules.project_rules.front().project_ids, (std::set<uint32_t>{11}));
    EXPECT_FALSE(rules.project_rules.front().restrict_start);
    ASSERT_EQ(rules.site_rules.size(), 1u);
    EXPECT_EQ(rules.site_rules.front().site_id, 3u);
    EXPECT_EQ(rules.site_rules.front().enter_action, SiteRule::Notify);
    EXPECT_EQ(rules.site_rules.front().organization_id, 0u);
    EXPECT_EQ(rules.automatic_tracking_shift_rule.organization_id, 7u);
    EXPECT_EQ(rules.automatic_tracking_shift_rule.name, "Shifts");
    EXPECT_EQ(rules.automatic_tracking_shift_rule.fallback_project_id, 99u);
    EXPECT_EQ(rules.automatic_tracking_days_rule.id, 2u);
    ASSERT_EQ(rules.automatic_tracking_days_rule.times.size(), 1u);
    EXPECT_EQ(rules.automatic_tracking_days_rule.times.front().days_of_week, (stdxx::enum_set<WeekDay>{Sunday}));
    EXPECT_EQ(rules.automatic_tracking_days_rule.times.front().start_time, hours(9));
    EXPECT_EQ(rules.automatic_tracking_activity_rule.organization_id, 42u) << "version 3 holds no activity rule";
}

TEST(RuleRecords, BreakPolicyOlderVersions)
{
    const std::list<BreakPolicy> policies =
        xml_records::readList<BreakPolicy>(xml_records::fixture("BreakPolicy_v0.xml"));
    ASSERT_EQ(policies.size(), 1u);
    EXPECT_EQ(policies.front().break_id, 5u);
    EXPECT_EQ(policies.front().name, "Lunch");
    EXPECT_EQ(policies.front().duration, minutes(30));
    EXPECT_EQ(policies.front().restriction.restriction_type, 0);
    EXPECT_EQ(policies.front().restriction.restriction_block_duration, seconds(0));
    EXPECT_FALSE(policies.front().notify);

    const BreakPolicy v1 = xml_records::readList<BreakPolicy>(xml_records::fixture("BreakPolicy_v1.xml")).front();
    EXPECT_EQ(v1.restriction.restriction_type, 1);
    EXPECT_EQ(v1.restriction.restriction_earn_req_per_session, hours(4));
    EXPECT_TRUE(v1.restriction.restriction_earn_req_per_block.is_not_a_date_time());
    EXPECT_EQ(v1.restriction.restriction_block_duration, minutes(90));
    EXPECT_FALSE(v1.notify);

    // Saved again, the policy is written whole in today's form.
    const std::string xml = xml_records::write(std::list<BreakPolicy>{v1});
    EXPECT_NE(xml.find("version=\"2\""), std::string::npos);
    EXPECT_TRUE(xml_records::has(xml, "notify"));
}

struct BadFile {
    const char* name;
    const char* fixture;
};

class RuleRecordsRefuse : public ::testing::TestWithParam<BadFile> {};

// A misnamed element and a bad number fail the load of the whole file.
TEST_P(RuleRecordsRefuse, TheWholeFile)
{
    EXPECT_ANY_THROW(xml_records::read<Rules>(xml_records::fixture(GetParam().fixture)));
}

INSTANTIATE_TEST_SUITE_P(Cases, RuleRecordsRefuse,
                         ::testing::Values(BadFile{"MisnamedElement", "Rules_misnamed.xml"},
                                           BadFile{"NotANumber", "Rules_badnumber.xml"}),
                         [](const auto& info) { return info.param.name; });

} // namespace
