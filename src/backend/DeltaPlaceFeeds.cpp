// The site, shift period and rule feeds, and the remote tracking state.
#include "backend/DeltaReaders.h"

#include "model/RemoteTrackingState.h"
#include "model/Rules.h"
#include "model/ShiftPeriod.h"
#include "model/Site.h"

#include <list>
#include <vector>

namespace Kestrion {

using boost::property_tree::ptree;

namespace {

// Only the time of day of a time member is used; one that does not read keeps the value.
void readTimeOfDay(DeltaArchive& ar, const char* name, boost::posix_time::time_duration& value)
{
    boost::posix_time::ptime time;
    ar.read(name, time);
    if (!time.is_special()) value = time.time_of_day();
}

void readBase(DeltaArchive& ar, AutomaticTrackingBaseRule& rule)
{
    std::string kind; // the dispatch has used it
    ar.read("type", kind);
    ar.read("organization_id", rule.organization_id);
    ar.read("id", rule.id);
    ar.read("name", rule.name);
    ar.read("start_project_id", rule.start_project_id);
    ar.read("start_task_id", rule.start_task_id);
    ar.read("wait_until_active", rule.wait_until_active);
}

} // namespace

void readDelta(DeltaArchive& ar, Site& site)
{
    ar.read("id", site.id);
    ar.read("organization_id", site.organization_id);
    ar.read("name", site.name);
    ar.read("address", site.address);
    ar.read("longitude", site.longitude);
    ar.read("latitude", site.latitude);
    ar.read("radius", site.radius);
}

void readDelta(DeltaArchive& ar, ShiftPeriod& shift)
{
    ar.read("id", shift.id);
    ar.read("shift_id", shift.shift_id);
    ar.read("organization_id", shift.organization_id);
    ar.read("start", shift.start);
    ar.read("stop", shift.stop);
}

void readDelta(DeltaArchive& ar, RemoteTrackingState& state)
{
    ar.read("started_at", state.started_at);
    ar.read("last_stops_at", state.last_stops_at);
    ar.loadOptionalInt("project_id", state.project_id);
    ar.loadOptionalInt("task_id", state.task_id);
    ar.loadOptionalString("client_id", state.client_id);
    ar.loadOptionalString("platform", state.platform);
}

void readDelta(DeltaArchive& ar, PassiveTrackingRule& rule)
{
    ar.loadPassiveTrackingType("type", rule.type);
    ar.loadIds("site_ids", rule.site_ids);
    ar.read("organization_id", rule.org_id);
    std::list<PassiveTrackingRule::Shift> shifts;
    if (ar.elements("restrict_to_times", [&shifts](const ptree& element) {
            DeltaArchive times(element);
            PassiveTrackingRule::Shift shift;
            times.read("start_time", shift.start_time);
            times.read("stop_time", shift.stop_time);
            shifts.push_back(shift);
        }))
        rule.shifts = std::move(shifts);
}

void readDelta(DeltaArchive& ar, ProjectAssociationRule& rule)
{
    ar.loadIds("project_ids", rule.project_ids);
    ar.loadIds("site_ids", rule.site_ids);
    ar.read("restrict_start", rule.restrict_start);
}

void readDelta(DeltaArchive& ar, SiteRule& rule)
{
    ar.read("site_id", rule.site_id);
    ar.loadSiteAction("enter_action", rule.enter_action);
    ar.loadSiteAction("exit_action", rule.exit_action);
    ar.loadOptionalInt("start_project_id", rule.start_project_id);
    ar.loadOptionalInt("start_task_id", rule.start_task_id);
}

void readDelta(DeltaArchive& ar, AutomaticTrackingShiftRule& rule) { readBase(ar, rule); }

void readDelta(DeltaArchive& ar, AutomaticTrackingDaysRule& rule)
{
    readBase(ar, rule);
    std::vector<AutomaticTrackingFixedPeriod> times;
    if (ar.elements("times", [&times](const ptree& element) {
            DeltaArchive period(element);
            AutomaticTrackingFixedPeriod fixed;
            period.loadWeekdays("days_of_week", fixed.days_of_week);
            readTimeOfDay(period, "start_time", fixed.start_time);
            readTimeOfDay(period, "stop_time", fixed.stop_time);
            times.push_back(fixed);
        }))
        rule.times = std::move(times);
}

void readDelta(DeltaArchive& ar, AutomaticTrackingActivityRule& rule)
{
    readBase(ar, rule);
    rule.wait_until_active = true;
}

} // namespace Kestrion
