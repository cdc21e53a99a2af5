// One feed of a delta reply applied to cached containers, without a backend: the feed's field names, the
// values kept when an item lacks them, the figures and flags derived across containers, the rule set's
// whole-set rule, and items that are malformed or past the bounds.
#include "backend/DeltaFeed.h"
#include "backend/DeltaUpdater.h"

#include "common/LogCapture.h"
#include "model/BreakPolicies.h"
#include "model/Organization.h"
#include "model/Project.h"
#include "model/Task.h"
#include "server/ReplyReaders.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>
#include <string>

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::seconds;
using boost::property_tree::ptree;
using testing_support::LogCapture;

namespace {

ptree json(const std::string& text)
{
    std::istringstream in(text);
    ptree tree;
    boost::property_tree::read_json(in, tree);
    return tree;
}

Organization organization(uint32_t id, const std::string& name)
{
    Organization o;
    o.organization_id = id;
    o.name = name;
    return o;
}

Project project(uint32_t id, uint32_t organizationId)
{
    Project p;
    p.id = id;
    p.name = "P" + std::to_string(id);
    p.metadata.organization_id = organizationId;
    return p;
}

BreakPolicy policy(uint32_t id, uint32_t organizationId, uint32_t breakProject = 0)
{
    BreakPolicy p;
    p.break_id = id;
    p.organization_id = organizationId;
    p.break_project_id = breakProject;
    return p;
}

const Project& projectOf(const ProjectMap& projects, uint32_t id) { return *projects.find(id); }
const Organization& organizationOf(const OrganizationMap& organizations, uint32_t id)
{
    return *organizations.get<OrganizationIndex::ById>().find(id);
}

TEST(DeltaApplier, OrganizationItemsKeepWhatTheyLackAndReachTheirProjects)
{
    LogCapture log;
    struct Case {
        const char* item;
        bool cached; // organization 5 cached with the feature "chat", idle timeout 120 and colour "red"
        std::set<std::string> features;
        WeekDay weekStart;
        uint32_t idleTimeout;
    } cases[] = {
        {R"({"id":"5","name":"Acme"})", false, {"projects", "location_tracking"}, Monday, 300},
        {R"({"id":"5","name":"Acme"})", true, {"chat", "projects", "location_tracking"}, Monday, 120},
        {R"({"id":"5","name":"Acme","features":null,"start_week_on":"friday"})", true,
         {"chat", "projects", "location_tracking"}, Friday, 120},
        {R"({"id":"5","name":"Acme","features":["a"],"settings":{"idle_timeout":"600"}})", true, {"a"}, Monday, 600},
        // A name of no weekday keeps the day.
        {R"({"id":"5","name":"Acme","features":[],"start_week_on":"funday"})", true, {}, Monday, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        OrganizationMap organizations;
        if (c.cached) {
            Organization cached = organization(5, "Old");
            cached.metadata.features = {"chat"};
            cached.metadata.idle_timeout = 120;
            cached.metadata.color = "red";
            organizations.push_back(cached);
        }
        ProjectMap projects;
        projects.insert(project(40, 5));
        projects.insert(project(41, 6));
        BreakPolicies policies;
        policies.push_back(policy(1, 5));
        OrganizationContext context(projects, policies);

        const ptree reply = json(std::string(R"({"organizations":[)") + c.item + "]}");
        EXPECT_TRUE(DeltaApplier::apply<Organization>(reply, "organizations", organizations, context));
        ASSERT_EQ(organizations.size(), 1u);
        const Organization& o = organizationOf(organizations, 5);
        EXPECT_EQ(o.name, "Acme");
        EXPECT_EQ(o.metadata.features, c.features);
        EXPECT_EQ(o.metadata.start_week_on, c.weekStart);
        EXPECT_EQ(o.metadata.idle_timeout, c.idleTimeout);
        EXPECT_EQ(o.metadata.color, c.cached ? "red" : "");
        EXPECT_TRUE(o.metadata.supports_breaks) << "a cached policy belongs to it";
        EXPECT_EQ(projectOf(projects, 40).metadata.categories, std::vector<std::string>{"Acme"});
        EXPECT_EQ(projectOf(projects, 40).metadata.idle_timeout, c.idleTimeout);
        EXPECT_TRUE(projectOf(projects, 40).metadata.supports_breaks);
        EXPECT_TRUE(projectOf(projects, 41).metadata.categories.empty()) << "another organization's project";
    }
    EXPECT_EQ(LogCapture::countContaining("funday"), 1);
}

TEST(DeltaApplier, ProjectItemsTakeTheirOrganizationAndServerTime)
{
    OrganizationMap organizations;
    Organization acme = organization(3, "Acme");
    acme.metadata.idle_timeout = 240;
    organizations.push_back(acme);
    TrackedTimeMap tracked;
    tracked.insert(TrackedTime{30, 600});

    ProjectMap projects;
    Project cached = project(12, 3);
    cached.metadata.idle_timeout = 900;
    cached.metadata.overriden_fields.insert(ProjectMetadata::idle_timeout_override);
    cached.metadata.integration = IntegrationData{"Old", "site", "account", "remote", "alt"};
    cached.metadata.color = "blue";
    projects.insert(cached);
    ProjectContext context(organizations, tracked);

    // Absent members keep their values; an idle timeout of its own stays.
    EXPECT_TRUE(DeltaApplier::apply<Project>(json(R"({"projects":[{"id":"12","name":"Site"}]})"), "projects",
                                             projects, context));
    EXPECT_EQ(projectOf(projects, 12).name, "Site");
    EXPECT_EQ(projectOf(projects, 12).metadata.idle_timeout, 900u);
    EXPECT_EQ(projectOf(projects, 12).metadata.integration.remote_id, "remote");
    EXPECT_EQ(projectOf(projects, 12).metadata.color, "blue");
    EXPECT_EQ(projectOf(projects, 12).displayName, "Acme\nSite");

    // A null idle timeout gives the organization's back; a present integration object is read whole.
    EXPECT_TRUE(DeltaApplier::apply<Project>(
        json(R"({"projects":[{"id":"12","settings":{"idle_timeout":null},"integration":{"name":"Jira"}},
                             {"id":"30","organization_id":"3","folders":["a","b"],"settings":{"input_tracking":"false"}}]})"),
        "projects", projects, context));
    const Project& updated = projectOf(projects, 12);
    EXPECT_FALSE(updated.metadata.overridesIdleTimeout());
    EXPECT_EQ(updated.metadata.idle_timeout, 240u);
    EXPECT_EQ(updated.metadata.integration.name, "Jira");
    EXPECT_EQ(updated.metadata.integration.site, "");
    EXPECT_EQ(updated.metadata.integration.remote_alt_id, "");
    const Project& added = projectOf(projects, 30);
    EXPECT_EQ(added.name, "(No Project)");
    EXPECT_EQ(added.metadata.folders, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(added.metadata.input_tracking);
    EXPECT_EQ(added.server_tracked, seconds(600));
    EXPECT_EQ(added.total_tracked, seconds(600));
}

TEST(DeltaApplier, UpdatedTasksTakeAllMembersAsAttributesAndANewStatus)
{
    TaskMap tasks;
    Task cached;
    cached.id = 7;
    cached.project = 5;
    cached.summary = "Fix";
    cached.attributes = {{"status", "active"}, {"due_at", "2026-01-01T00:00:00Z"}};
    ASSERT_TRUE(cached.isActive());
    tasks.insert(cached);
    NoContext context;

    EXPECT_TRUE(DeltaApplier::apply<Task>(
        json(R"({"tasks":[{"id":"7","status":"completed","labels":["x"]},
                          {"action":"update","id":"8","project_id":"9","summary":"New","created_at":"2026-02-03T04:05:06Z"}]})"),
        "tasks", tasks, context));
    const Task& completed = *tasks.find(7);
    EXPECT_EQ(completed.summary, "Fix");
    EXPECT_EQ(completed.attributes,
              (std::map<std::string, std::string>{{"id", "7"}, {"status", "completed"}, {"labels", ""}}));
    EXPECT_EQ(completed.status(), Task::Status::Completed) << "worked out again from the new attributes";
    const Task& added = *tasks.find(8);
    EXPECT_EQ(added.project, 9u);
    EXPECT_EQ(added.attribute("action", ""), "update");
    EXPECT_EQ(added.createdAt, boost::posix_time::time_from_string("2026-02-03 04:05:06"));
    EXPECT_EQ(added.status(), Task::Status::Unknown) << "no status attribute";

    // Without a status the task keeps the one worked out, and its attribute.
    EXPECT_TRUE(DeltaApplier::apply<Task>(json(R"({"tasks":[{"id":"8","status":"active"}]})"), "tasks", tasks, context));
    ASSERT_TRUE(tasks.find(8)->isActive());
    EXPECT_TRUE(DeltaApplier::apply<Task>(json(R"({"tasks":[{"id":"8","summary":"Renamed","status":null}]})"), "tasks",
                                          tasks, context));
    EXPECT_TRUE(tasks.find(8)->isActive());
    EXPECT_EQ(tasks.find(8)->attributes,
              (std::map<std::string, std::string>{{"id", "8"}, {"summary", "Renamed"}, {"status", "active"}}));
}

TEST(DeltaApplier, ServerFiguresMoveTheirRunningTotals)
{
    ProjectMap projects;
    Project twelve = project(12, 1);
    twelve.server_tracked = seconds(1800);
    twelve.total_tracked = seconds(2000);
    projects.insert(twelve);
    BreakPolicies policies;
    policies.push_back(policy(3, 1, 12));
    policies.back().setServerBreakTime(seconds(100));
    policies.back().setTotalBreakTime(seconds(150));
    TrackedTimeMap tracked;
    TrackedTimeContext trackedContext(projects, policies);

    EXPECT_TRUE(DeltaApplier::apply<TrackedTime>(json(R"({"tracked_times":[{"id":"12","tracked":"3600"}]})"),
                                                 "tracked_times", tracked, trackedContext));
    EXPECT_EQ(projectOf(projects, 12).server_tracked, seconds(3600));
    EXPECT_EQ(projectOf(projects, 12).total_tracked, seconds(3800));
    EXPECT_EQ(policies.front().serverBreakTime(), seconds(3600));
    EXPECT_EQ(policies.front().totalBreakTime(), seconds(3650));
    EXPECT_TRUE(DeltaApplier::apply<TrackedTime>(json(R"({"tracked_times":[{"action":"clear"}]})"), "tracked_times",
                                                 tracked, trackedContext));
    EXPECT_TRUE(tracked.empty());
    EXPECT_EQ(projectOf(projects, 12).total_tracked, seconds(200));
    EXPECT_EQ(policies.front().totalBreakTime(), seconds(50));

    LimitGroupMap groups;
    LimitGroup group;
    group.group_id = "g1";
    group.organization_id = 9;
    groups.insert(group);
    LimitPeriodMap periods;
    LimitPeriod p1;
    p1.period_id = "p1";
    p1.server_used = seconds(600);
    p1.used = seconds(900);
    periods.insert(p1);
    LimitTimeMap limitTimes;
    LimitTimeContext limitTimeContext(periods);
    EXPECT_TRUE(DeltaApplier::apply<LimitTime>(
        json(R"({"limit_times":[{"action":"clear"},{"id":"p2","used":"300"}]})"), "limit_times", limitTimes,
        limitTimeContext));
    EXPECT_EQ(periods.find("p1")->server_used, seconds(0));
    EXPECT_EQ(periods.find("p1")->used, seconds(300));

    // A new period takes its group's organization and the time already used.
    LimitPeriodContext periodContext(groups, limitTimes);
    EXPECT_TRUE(DeltaApplier::apply<LimitPeriod>(
        json(R"({"limit_periods":[{"id":"p2","limit_group_id":"g1","allowed":"3600.500","start":"2026-03-02T08:00:00Z"}]})"),
        "limit_periods", periods, periodContext));
    const LimitPeriod& p2 = *periods.find("p2");
    EXPECT_EQ(p2.group_organization_id, 9u);
    EXPECT_EQ(p2.allowed, seconds(3600) + boost::posix_time::milliseconds(500));
    EXPECT_EQ(p2.server_used, seconds(300));
    EXPECT_EQ(p2.used, seconds(300));
    EXPECT_TRUE(p2.stop_time.is_not_a_date_time());
}

TEST(DeltaApplier, BreakPolicyFeedsSetWhichOrganizationsSupportBreaks)
{
    struct Case {
        const char* items;
        bool changed;
        bool org4;
        bool org6;
    } cases[] = {
        {R"([{"action":"remove","id":"3"}])", true, false, true},
        {R"([{"action":"remove","id":"77"}])", false, true, true},
        {R"([{"action":"clear"}])", true, false, false},
        {R"([{"action":"clear"},{"id":"9","organization_id":"4","project_id":"50"}])", true, true, false},
        // Moved to organization 6: organization 4 is left without a policy, as after a remove.
        {R"([{"id":"3","organization_id":"6"}])", true, false, true},
        {R"([{"id":"8","organization_id":"4"}])", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        OrganizationMap organizations;
        for (uint32_t id : {4u, 6u}) {
            organizations.push_back(organization(id, "O" + std::to_string(id)));
        }
        for (auto it = organizations.begin(); it != organizations.end(); ++it)
            organizations.modify(it, [](Organization& o) { o.metadata.supports_breaks = true; });
        ProjectMap projects;
        Project p = project(41, 4);
        p.metadata.supports_breaks = true;
        projects.insert(p);
        TrackedTimeMap tracked;
        tracked.insert(TrackedTime{50, 120});
        BreakPolicies policies;
        policies.push_back(policy(3, 4));
        policies.push_back(policy(8, 6));
        BreakPolicyContext context(organizations, projects, tracked, policies);

        EXPECT_EQ(DeltaApplier::apply<BreakPolicy>(json(std::string(R"({"work_break_policies":)") + c.items + "}"),
                                                   "work_break_policies", policies, context),
                  c.changed);
        EXPECT_EQ(organizationOf(organizations, 4).metadata.supports_breaks, c.org4);
        EXPECT_EQ(organizationOf(organizations, 6).metadata.supports_breaks, c.org6);
        EXPECT_EQ(projectOf(projects, 41).metadata.supports_breaks, c.org4);
        for (const BreakPolicy& policy : policies)
            if (policy.break_id == 9) {
                EXPECT_EQ(policy.serverBreakTime(), seconds(120));
            }
    }
}

TEST(DeltaApplier, RulesChangeOnlyAsAWholeSetAfterAClear)
{
    LogCapture log;
    ProjectMap projects;
    SiteMap sites;
    for (auto [id, org] : {std::pair<uint32_t, uint32_t>{8, 2}, {9, 3}}) {
        Site site;
        site.id = id;
        site.organization_id = org;
        sites.push_back(site);
    }
    struct Case {
        const char* items;
        bool changed;
        std::function<void(const Rules&)> check;
    } cases[] = {
        {R"([{"action":"clear"},{"type":"site","site_id":"8","enter_action":"track","exit_action":"wave",
              "start_project_id":""}])",
         true,
         [](const Rules& r) {
             ASSERT_EQ(r.siteRules().size(), 1u);
             EXPECT_EQ(r.siteRules().front(), (SiteRule{2, 8, SiteRule::Track, SiteRule::None, 0, 0}));
             EXPECT_TRUE(r.passiveTrackingRules().empty()) << "the cached rule went with the clear";
         }},
        {R"([{"type":"site","site_id":"8","enter_action":"track"}])", false,
         [](const Rules& r) {
             EXPECT_TRUE(r.siteRules().empty());
             EXPECT_EQ(r.passiveTrackingRules().size(), 1u);
         }},
        {R"([{"action":"remove"}])", false, [](const Rules& r) { EXPECT_EQ(r.passiveTrackingRules().size(), 1u); }},
        {R"([{"action":"clear"},{"type":"teleport"}])", true, [](const Rules& r) { EXPECT_EQ(r.ruleCount(), 0u); }},
        {R"([{"action":"clear"},{"type":"sites_projects","site_ids":["9","8"],"project_ids":["1"],"restrict_start":"true"},
             {"type":"passive_tracking_shift","site_ids":["9"],"organization_id":"3",
              "restrict_to_times":[{"start_time":"2026-03-02T08:00:00Z","stop_time":"2026-03-02T16:00:00Z"}]}])",
         true,
         [](const Rules& r) {
             ASSERT_EQ(r.projectRules().size(), 1u);
             EXPECT_EQ(r.projectRules().front().organization_id, 2u) << "the organization of the lowest site";
             EXPECT_TRUE(r.hasRestrictStartRule(2));
             ASSERT_EQ(r.passiveTrackingRules().size(), 1u);
             EXPECT_EQ(r.passiveTrackingRules().front().type, PassiveTrackingRule::WithinShifts);
             EXPECT_EQ(r.passiveTrackingRules().front().shifts.size(), 1u);
         }},
        {R"([{"action":"clear"},{"type":"automatic_tracking_always","organization_id":"2","id":"4",
              "wait_until_active":"false","fallback_project_id":"9"},
             {"type":"automatic_tracking_days","organization_id":"2","id":"5","times":[
               {"days_of_week":["monday","funday"],"start_time":"2026-03-02T08:30:00Z","stop_time":"2026-03-02T17:00:00Z"}]}])",
         true,
         [](const Rules& r) {
             EXPECT_TRUE(r.activityRule().wait_until_active);
             EXPECT_EQ(r.activityRule().fallback_project_id, 0u) << "a feed item is read as version 0";
             ASSERT_EQ(r.daysRule().times.size(), 1u);
             const AutomaticTrackingFixedPeriod& period = r.daysRule().times.front();
             EXPECT_TRUE(period.days_of_week.contains(Monday));
             EXPECT_FALSE(period.days_of_week.contains(Sunday)) << "an unknown day is skipped";
             EXPECT_EQ(period.start_time, hours(8) + boost::posix_time::minutes(30));
             EXPECT_EQ(period.stop_time, hours(17));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        Rules rules;
        rules.addPassiveTrackingRule(PassiveTrackingRule());
        RuleContext context(projects, sites);
        EXPECT_EQ(DeltaApplier::apply<Rules>(json(std::string(R"({"rules":)") + c.items + "}"), "rules", rules, context),
                  c.changed);
        c.check(rules);
    }
    EXPECT_EQ(LogCapture::count("Delta feed for Rules not supported yet"), 2);
    EXPECT_TRUE(LogCapture::has("Unknown rule type (teleport)"));
    EXPECT_EQ(LogCapture::countContaining("funday"), 1);
}

// A malformed item is logged and skipped: the records before and after it are applied, and a cached record that it
// names stays as it was.
TEST(DeltaApplier, MalformedItemsAreSkippedAndChangeNothing)
{
    LogCapture log;
    ShiftPeriodMap shifts;
    NoContext none;
    EXPECT_TRUE(DeltaApplier::apply<ShiftPeriod>(
        json(R"({"shift_periods":[{"shift_id":"3"},{"id":"s2","shift_id":"4","start":"2026-03-02T08:00:00Z"},{"id":""}]})"),
        "shift_periods", shifts, none));
    ASSERT_EQ(shifts.size(), 1u);
    EXPECT_EQ(shifts.find("s2")->shift_id, 4u);

    BreakPolicies policies;
    BreakPolicy lunch = policy(3, 4);
    lunch.name = "Lunch";
    lunch.duration = seconds(1800);
    policies.push_back(lunch);
    EXPECT_FALSE(DeltaApplier::apply<BreakPolicy>(
        json(R"({"work_break_policies":[{"id":"3","name":"Brunch","duration":"soon"},{"id":"x"},{"action":"archive","id":"3"}]})"),
        "work_break_policies", policies, none));
    ASSERT_EQ(policies.size(), 1u);
    EXPECT_EQ(policies.front().name, "Lunch");
    EXPECT_EQ(policies.front().duration, seconds(1800));
    EXPECT_TRUE(LogCapture::has("Unknown action: archive for type: work_break_policies"));

    // A text where a list belongs, and a list past the bound.
    OrganizationMap organizations;
    ProjectMap projects;
    OrganizationContext context(projects, policies);
    ptree reply = json(R"({"organizations":[{"id":"5","permissions":"admin"},{"id":"6"},{"id":"7"}]})");
    ptree& tooMany = std::next(reply.get_child("organizations").begin(), 2)->second.put_child("features", ptree());
    for (std::size_t i = 0; i <= kMaxReplyEntries; ++i) tooMany.push_back({"", ptree("f")});
    EXPECT_TRUE(DeltaApplier::apply<Organization>(reply, "organizations", organizations, context));
    ASSERT_EQ(organizations.size(), 1u);
    EXPECT_EQ(organizations.begin()->organization_id, 6u);

    SiteMap sites;
    EXPECT_FALSE(DeltaApplier::apply<Site>(json(R"({"sites":[{"action":"remove","id":"4"}]})"), "sites", sites, none))
        << "nothing to remove";
    EXPECT_FALSE(DeltaApplier::apply<Site>(json(R"({"other":[]})"), "sites", sites, none)) << "no such feed";

    EXPECT_EQ(LogCapture::count("Malformed item "), 6);
    EXPECT_EQ(LogCapture::count("Malformed item 2 of the delta feed organizations skipped"), 0);
    EXPECT_EQ(LogCapture::count("Malformed item 3 of the delta feed organizations skipped"), 1);
}

TEST(DeltaApplier, AFeedPastTheBoundRefusesTheWholeReply)
{
    ptree reply = json(R"({"config":{},"tasks":[]})");
    EXPECT_NO_THROW(checkDeltaBounds(reply));
    ptree& tasks = reply.get_child("tasks");
    for (std::size_t i = 0; i <= kMaxReplyEntries; ++i) tasks.push_back({"", ptree()});
    EXPECT_THROW(checkDeltaBounds(reply), Exception::BadResponseError);
}

TEST(DeltaApplier, TheLogSummaryCountsEachFeedsItemsByAction)
{
    LogCapture log;
    LogDelta(json(R"({"config":{"interval":"60"},"tracking_state":{"project_id":"1"},
                      "tasks":[{"id":"1"},{"action":"remove","id":"2"},{"action":"archive"}],
                      "sites":[{"action":"clear"},{"id":"3"}]})"));
    EXPECT_TRUE(LogCapture::has("\nDelta feed: \n"
                                "  > feed: tasks => updates: 1 removes: 1 unknowns: 1\n"
                                "  > feed: sites => updates: 1 removes: 0 clears: 1\n"))
        << LogCapture::find("\nDelta feed");
    Log::SetLevel(Log::INFO);
    LogDelta(json(R"({"tasks":[]})"));
    Log::SetLevel(Log::DEBUG);
    EXPECT_EQ(LogCapture::count("\nDelta feed"), 1) << "nothing below DEBUG";
}

} // namespace
