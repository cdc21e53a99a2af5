// What each record and container holds before anything is loaded into it, member by member.
#include "model/BreakInfo.h"
#include "model/BreakPolicies.h"
#include "model/ControllerStates.h"
#include "model/LimitGroupMap.h"
#include "model/LimitInfo.h"
#include "model/LimitPeriodMap.h"
#include "model/LimitTime.h"
#include "model/LocationData.h"
#include "model/LocationFeatureState.h"
#include "model/NoteData.h"
#include "model/OrganizationMap.h"
#include "model/ProjectMRU.h"
#include "model/ProjectMap.h"
#include "model/RemoteTrackingState.h"
#include "model/Rules.h"
#include "model/ShiftPeriodMap.h"
#include "model/SiteMap.h"
#include "model/TaskMap.h"
#include "model/TaskNoteData.h"
#include "model/TaskRequests.h"
#include "model/TrackedTime.h"
#include "model/TrackingFeatureState.h"
#include "model/TrackingStateData.h"
#include "model/UserInfo.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

using namespace Kestrion;
using boost::posix_time::seconds;

const boost::posix_time::time_duration zero = seconds(0);

TEST(RecordDefaults, AccountRecords)
{
    const Project p;
    EXPECT_EQ(p.id, 0u);
    EXPECT_EQ(p.name, "(No Project)");
    EXPECT_EQ(p.displayName, "");
    EXPECT_TRUE(p.last_activity.is_not_a_date_time());
    EXPECT_EQ(p.server_tracked, zero);
    EXPECT_EQ(p.total_tracked, zero);

    const ProjectMetadata& m = p.metadata;
    EXPECT_TRUE(m.categories.empty());
    EXPECT_TRUE(m.folders.empty());
    EXPECT_EQ(m.screen_frequency, 1u);
    EXPECT_EQ(m.idle_timeout, 300u);
    EXPECT_EQ(m.integration.name, "");
    EXPECT_EQ(m.integration.site, "");
    EXPECT_EQ(m.integration.account_id, "");
    EXPECT_EQ(m.integration.remote_id, "");
    EXPECT_EQ(m.integration.remote_alt_id, "");
    EXPECT_EQ(m.screen_blur, 0u);
    EXPECT_EQ(m.organization_id, 0u);
    EXPECT_EQ(m.app_tracking, 0);
    EXPECT_EQ(m.keep_idle, 0);
    EXPECT_FALSE(m.location_tracking);
    EXPECT_TRUE(m.allow_project_tracking);
    EXPECT_EQ(m.clients_allowed, 0u);
    EXPECT_TRUE(m.locked_until.is_not_a_date_time());
    EXPECT_FALSE(m.supports_breaks);
    EXPECT_TRUE(m.input_tracking);
    EXPECT_EQ(m.type, "");
    EXPECT_EQ(m.color, "");
    EXPECT_TRUE(m.overriden_fields.empty());

    const Organization o;
    EXPECT_EQ(o.organization_id, 0u);
    EXPECT_EQ(o.name, "(No Organizaiton)");
    const OrganizationMetadata& om = o.metadata;
    EXPECT_EQ(om.screen_frequency, 1u);
    EXPECT_EQ(om.idle_timeout, 300u);
    EXPECT_EQ(om.screen_blur, 0u);
    EXPECT_EQ(om.app_tracking, 0);
    EXPECT_EQ(om.keep_idle, 0);
    EXPECT_FALSE(om.location_tracking);
    EXPECT_EQ(om.clients_allowed, 0u);
    EXPECT_TRUE(om.locked_until.is_not_a_date_time());
    EXPECT_FALSE(om.supports_breaks);
    EXPECT_TRUE(om.features.empty());
    EXPECT_TRUE(om.permissions.empty());
    EXPECT_EQ(om.work_session_gap, zero);
    EXPECT_EQ(om.time_zone, "");
    EXPECT_EQ(om.start_week_on, Monday);
    EXPECT_EQ(om.color, "");
    EXPECT_EQ(om.logo, "");

    const Task t;
    EXPECT_EQ(t.id, 0u);
    EXPECT_EQ(t.summary, "(No Task)");
    EXPECT_EQ(t.project, 0u);
    EXPECT_EQ(t.next, 0u);
    EXPECT_EQ(t.details, "");
    EXPECT_TRUE(t.createdAt.is_not_a_date_time());
    EXPECT_TRUE(t.updatedAt.is_not_a_date_time());
    EXPECT_TRUE(t.attributes.empty());
    EXPECT_EQ(t.memoryStatus, Task::Status::Unknown);
    EXPECT_EQ(static_cast<int>(Task::Status::Unknown), 5);

    const Site s;
    EXPECT_EQ(s.id, 0u);
    EXPECT_EQ(s.organization_id, 0u);
    EXPECT_EQ(s.latitude, 0.0f);
    EXPECT_EQ(s.longitude, 0.0f);
    EXPECT_EQ(s.radius, 0.0f);
    EXPECT_EQ(s.name, "");
    EXPECT_EQ(s.address, "");

    const UserInfo u;
    EXPECT_EQ(u.user_id, 0u);
    EXPECT_EQ(u.name, "Not Logged In");
    EXPECT_EQ(u.email, "");
    EXPECT_EQ(u.channel, "");
    EXPECT_EQ(u.avatar, "");
    EXPECT_EQ(u.durationFormat, 2);

    const RemoteTrackingState r;
    EXPECT_EQ(r.project_id, 0u);
    EXPECT_EQ(r.task_id, 0u);
    EXPECT_EQ(r.client_id, "");
    EXPECT_EQ(r.platform, "");
    EXPECT_TRUE(r.started_at.is_not_a_date_time());
    EXPECT_TRUE(r.last_stops_at.is_not_a_date_time());
    EXPECT_FALSE(r.isTracking());
}

TEST(RecordDefaults, LimitAndBreakRecords)
{
    const LimitPeriod period;
    EXPECT_EQ(period.period_id, "");
    EXPECT_FALSE(period.isSet());
    EXPECT_EQ(period.limit_group_id, "");
    EXPECT_EQ(period.allowed, zero);
    EXPECT_EQ(period.server_used, zero);
    EXPECT_TRUE(period.start_time.is_not_a_date_time());
    EXPECT_TRUE(period.stop_time.is_not_a_date_time());
    EXPECT_EQ(period.used, zero);
    EXPECT_EQ(period.group_organization_id, 0u);

    const LimitGroup group;
    EXPECT_EQ(group.group_id, "");
    EXPECT_EQ(group.organization_id, 0u);
    EXPECT_EQ(group.type, LimitGroup::Unknown);
    EXPECT_FALSE(group.restrict_when);
    EXPECT_FALSE(group.restrict_duration);

    const LimitInfo info;
    EXPECT_FALSE(info.dailyPeriod.isSet());
    EXPECT_FALSE(info.weeklyPeriod.isSet());
    EXPECT_FALSE(info.windowPeriod.isSet());
    EXPECT_EQ(info.kind, 0);
    EXPECT_TRUE(info.nextWindowStart.is_not_a_date_time());
    EXPECT_TRUE(info.nextLimitStart.is_not_a_date_time());

    const ShiftPeriod shift;
    EXPECT_EQ(shift.id, "");
    EXPECT_EQ(shift.shift_id, 0u);
    EXPECT_EQ(shift.organization_id, 0u);
    EXPECT_TRUE(shift.start.is_not_a_date_time());
    EXPECT_TRUE(shift.stop.is_not_a_date_time());

    const BreakPolicy policy;
    EXPECT_EQ(policy.break_id, 0u);
    EXPECT_EQ(policy.organization_id, 0u);
    EXPECT_EQ(policy.break_project_id, 0u);
    EXPECT_EQ(policy.restriction.restriction_type, 0);
    EXPECT_EQ(policy.restriction.restriction_earn_req_per_session, zero);
    EXPECT_EQ(policy.restriction.restriction_earn_req_per_block, zero);
    EXPECT_EQ(policy.restriction.restriction_block_duration, zero);
    EXPECT_EQ(policy.name, "");
    EXPECT_FALSE(policy.paid);
    EXPECT_EQ(policy.duration, zero);
    EXPECT_FALSE(policy.notify);
    EXPECT_EQ(policy.serverBreakTime(), zero);
    EXPECT_EQ(policy.totalBreakTime(), zero);

    const BreakInfo none;
    EXPECT_TRUE(none.break_start.is_not_a_date_time());
    EXPECT_EQ(none.break_duration, zero);
}

TEST(RecordDefaults, RuleRecords)
{
    const Rules rules;
    EXPECT_TRUE(rules.passive_tracking_rules.empty());
    EXPECT_TRUE(rules.project_rules.empty());
    EXPECT_TRUE(rules.site_rules.empty());
    for (const AutomaticTrackingBaseRule* rule :
         {static_cast<const AutomaticTrackingBaseRule*>(&rules.automatic_tracking_shift_rule),
          static_cast<const AutomaticTrackingBaseRule*>(&rules.automatic_tracking_days_rule),
          static_cast<const AutomaticTrackingBaseRule*>(&rules.automatic_tracking_activity_rule)}) {
        EXPECT_EQ(rule->organization_id, 0u);
        EXPECT_EQ(rule->id, 0u);
        EXPECT_EQ(rule->name, "");
        EXPECT_EQ(rule->start_project_id, 0u);
        EXPECT_EQ(rule->start_task_id, 0u);
        EXPECT_EQ(rule->fallback_project_id, 0u);
        EXPECT_FALSE(rule->wait_until_active);
    }
    EXPECT_TRUE(rules.automatic_tracking_days_rule.times.empty());

    const PassiveTrackingRule passive;
    EXPECT_EQ(passive.org_id, 0u);
    EXPECT_EQ(passive.type, PassiveTrackingRule::Always);
    EXPECT_TRUE(passive.site_ids.empty());
    EXPECT_TRUE(passive.shifts.empty());
    const PassiveTrackingRule::Shift shift;
    EXPECT_TRUE(shift.start_time.is_not_a_date_time());
    EXPECT_TRUE(shift.stop_time.is_not_a_date_time());

    const ProjectAssociationRule binding;
    EXPECT_EQ(binding.organization_id, 0u);
    EXPECT_TRUE(binding.project_ids.empty());
    EXPECT_TRUE(binding.site_ids.empty());
    EXPECT_FALSE(binding.restrict_start);

    const SiteRule site;
    EXPECT_EQ(site.organization_id, 0u);
    EXPECT_EQ(site.site_id, 0u);
    EXPECT_EQ(site.enter_action, SiteRule::None);
    EXPECT_EQ(site.exit_action, SiteRule::None);
    EXPECT_EQ(site.start_project_id, 0u);
    EXPECT_EQ(site.start_task_id, 0u);

    const AutomaticTrackingFixedPeriod period;
    EXPECT_TRUE(period.days_of_week.empty());
    EXPECT_EQ(period.start_time, zero);
    EXPECT_EQ(period.stop_time, zero);

    // The argument constructors: the fallback project always starts at 0; the days rule copies its times.
    AutomaticTrackingShiftRule byArguments(7, 2, "Shifts", 11, 21, true);
    EXPECT_EQ(byArguments.organization_id, 7u);
    EXPECT_EQ(byArguments.id, 2u);
    EXPECT_EQ(byArguments.name, "Shifts");
    EXPECT_EQ(byArguments.start_project_id, 11u);
    EXPECT_EQ(byArguments.start_task_id, 21u);
    EXPECT_EQ(byArguments.fallback_project_id, 0u);
    EXPECT_TRUE(byArguments.wait_until_active);
    std::vector<AutomaticTrackingFixedPeriod> times(2);
    const AutomaticTrackingDaysRule days(7, 3, "Days", 11, 0, false, times);
    times.clear();
    EXPECT_EQ(days.times.size(), 2u);
    EXPECT_EQ(days.id, 3u);
}

TEST(RecordDefaults, NoteTaskAndStateRecords)
{
    const NoteData note;
    EXPECT_EQ(note.project_id, 0u);
    EXPECT_EQ(note.task_id, 0u);
    EXPECT_TRUE(note.time_slot.is_not_a_date_time());
    EXPECT_TRUE(note.recorded_at.is_not_a_date_time());
    EXPECT_EQ(note.description, "");

    const TaskNoteData taskNote;
    EXPECT_EQ(taskNote.task_id, 0u);
    EXPECT_TRUE(taskNote.recorded_at.is_not_a_date_time());
    EXPECT_EQ(taskNote.text, "");
    EXPECT_TRUE(taskNote.attachments.empty());
    const TaskNoteAttachment file;
    EXPECT_EQ(file.path, "");
    EXPECT_EQ(file.filename, "");
    EXPECT_EQ(file.error, "");
    EXPECT_EQ(TaskComplete().task_id, 0u);
    EXPECT_EQ(TaskDelete().task_id, 0u);

    EXPECT_TRUE(TrackingStateData().occured_at.is_not_a_date_time());
    EXPECT_TRUE(TrackingFeatureState().recorded_at.is_not_a_date_time());

    const LocationPermissions permissions;
    EXPECT_FALSE(permissions.services_enabled);
    EXPECT_FALSE(permissions.permissions_enabled);
    EXPECT_TRUE(permissions.precise_enabled);
    EXPECT_TRUE(permissions.accuracy_enabled);
    EXPECT_FALSE(permissions.allEnabled());
    EXPECT_TRUE((LocationPermissions{true, true, true, true}.allEnabled()));
    EXPECT_FALSE((LocationPermissions{true, true, true, false}.allEnabled()));

    const LocationFeatureState feature;
    EXPECT_FALSE(feature.enabled);
    EXPECT_FALSE(feature.location.services_enabled);
    EXPECT_TRUE(feature.location.accuracy_enabled);
    EXPECT_FALSE(feature.motion.permissions_enabled);
    EXPECT_TRUE(feature.recorded_at.is_not_a_date_time());

    const LocationData location;
    EXPECT_EQ(location.org_id, 0u);
    EXPECT_EQ(location.project_id, 0u);
    EXPECT_EQ(location.task_id, 0u);
    EXPECT_TRUE(location.time_slot.is_not_a_date_time());
    EXPECT_TRUE(location.recorded_at.is_not_a_date_time());
    EXPECT_EQ(location.site_id, 0u);
    EXPECT_TRUE(location.site_ids.empty());
    EXPECT_EQ(location.event, LocationSiteEnter);
    const LocationData passive(0, {}, {}, 1.0f, 2.0f, 3.0f, LocationPassiveMove);
    EXPECT_EQ(passive.project_id, 0u);
    EXPECT_EQ(passive.task_id, 0u);
    EXPECT_EQ(passive.site_id, 0u);
    EXPECT_EQ(passive.accuracy, 3.0f);

    const LocationControllerState controller;
    EXPECT_EQ(controller.active_site.id, 0u);
    EXPECT_EQ(controller.previous_site.id, 0u);
    EXPECT_TRUE(controller.current_sites.empty());
    EXPECT_TRUE(controller.passive_sites.empty());
    EXPECT_TRUE(AutoStartStopControllerPersistentState().m_last_attempt.is_not_a_date_time());
}

TEST(RecordDefaults, Equality)
{
    Task a;
    a.id = 4;
    a.summary = "one";
    Task b;
    b.id = 4;
    b.summary = "two";
    EXPECT_EQ(a, b);
    b.id = 5;
    EXPECT_NE(a, b);

    UserInfo u;
    u.user_id = 9;
    UserInfo v;
    v.user_id = 9;
    v.name = "Other";
    EXPECT_EQ(u, v);

    BreakInfo running;
    running.name = "Lunch";
    running.break_start = boost::posix_time::time_from_string("2026-03-29 12:00:00");
    EXPECT_EQ(running, BreakInfo()) << "break_id 0 is no break";
    running.break_id = 3;
    EXPECT_NE(running, BreakInfo());

    LimitPeriod p;
    p.period_id = "x";
    LimitPeriod q = p;
    q.allowed = seconds(5);
    EXPECT_EQ(p, q);
}

TEST(RecordDefaults, IndexedContainersKeepOneRecordPerKey)
{
    LimitGroupMap groups;
    LimitGroup g;
    g.group_id = "g";
    g.organization_id = 7;
    g.restrict_when = true;
    EXPECT_TRUE(groups.insert(g).second);
    g.restrict_when = false;
    EXPECT_FALSE(groups.insert(g).second);
    EXPECT_TRUE(groups.find("g")->restrict_when) << "the held record stays";
    g.group_id = "h";
    groups.insert(g);
    g.group_id = "i";
    g.organization_id = 8;
    groups.insert(g);
    EXPECT_EQ(groups.get<LimitGroupIndex::ByOrganization>().count(7u), 2u);

    LimitPeriodMap periods;
    LimitPeriod p;
    p.period_id = "p";
    p.limit_group_id = "g";
    p.group_organization_id = 7;
    periods.insert(p);
    EXPECT_FALSE(periods.insert(p).second);
    p.period_id = "q";
    periods.insert(p);
    EXPECT_EQ(periods.get<LimitPeriodIndex::ByGroup>().count("g"), 2u);
    EXPECT_EQ(periods.get<LimitPeriodIndex::ByOrganization>().count(7u), 2u);

    TaskMap tasks;
    for (uint32_t id : {1u, 2u, 3u}) {
        Task t;
        t.id = id;
        t.project = id == 3 ? 20 : 10;
        tasks.insert(t);
    }
    Task again;
    again.id = 2;
    EXPECT_FALSE(tasks.insert(again).second);
    EXPECT_EQ(tasks.get<TaskIndex::ByProject>().count(10u), 2u);

    OrganizationMap organizations;
    for (uint32_t id : {9u, 3u, 9u, 5u}) {
        Organization o;
        o.organization_id = id;
        organizations.push_back(o);
    }
    std::vector<uint32_t> order;
    for (const Organization& o : organizations) {
        order.push_back(o.organization_id);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{9, 3, 5})) << "insertion order, one per id";
    EXPECT_EQ(organizations.get<OrganizationIndex::ById>().count(3u), 1u);

    ShiftPeriodMap shifts;
    shifts.insert(ShiftPeriod("s", 1, 7, {}, {}));
    EXPECT_FALSE(shifts.insert(ShiftPeriod("s", 2, 7, {}, {})).second);
    LimitTimeMap limitTimes;
    limitTimes.insert({"p", 60});
    EXPECT_FALSE(limitTimes.insert({"p", 90}).second);
    TrackedTimeMap trackedTimes;
    trackedTimes.insert({11, 60});
    EXPECT_EQ(trackedTimes.find(11u)->tracked, 60u);
}

TEST(RecordDefaults, ProjectMapCopiesCarryTheFolderPlaceholders)
{
    ProjectMap projects;
    Project p;
    p.id = 11;
    projects.insert(p);
    Project folder;
    folder.name = "Acme";
    projects.folderPlaceholders.push_back(folder);

    const ProjectMap copy(projects);
    EXPECT_EQ(copy.size(), 1u);
    ASSERT_EQ(copy.folderPlaceholders.size(), 1u);
    EXPECT_EQ(copy.folderPlaceholders.front().name, "Acme");

    ProjectMap assigned;
    assigned = projects;
    EXPECT_EQ(assigned.count(11u), 1u);
    EXPECT_EQ(assigned.folderPlaceholders.size(), 1u);
    projects = ProjectMap();
    EXPECT_TRUE(projects.empty());
    EXPECT_TRUE(projects.folderPlaceholders.empty());
}

TEST(RecordDefaults, RecentProjectsHoldFiveMostRecentFirst)
{
    ProjectMRU recent;
    EXPECT_TRUE(recent.empty());
    for (unsigned int id : {1u, 2u, 3u, 4u, 5u}) {
        recent.add(id);
    }
    recent.add(3); // moves to the front, nothing dropped
    EXPECT_EQ(std::vector<unsigned int>(recent.begin(), recent.end()), (std::vector<unsigned int>{3, 5, 4, 2, 1}));
    recent.add(6); // new: the oldest goes
    EXPECT_EQ(std::vector<unsigned int>(recent.begin(), recent.end()), (std::vector<unsigned int>{6, 3, 5, 4, 2}));
    EXPECT_EQ(recent.front(), 6u);
}

} // namespace
