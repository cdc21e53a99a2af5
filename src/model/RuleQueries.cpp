// The queries of the rule set and the calendar arithmetic of passive shifts and fixed periods.
#include "core/TimeUtil.h"
#include "model/Rules.h"

#include <algorithm>

namespace Kestrion {

namespace pt = boost::posix_time;
namespace gr = boost::gregorian;

namespace {

template <class List, class Predicate>
bool any(const List& list, Predicate predicate)
{
    return std::any_of(list.begin(), list.end(), predicate);
}

const AutomaticTrackingFixedPeriod::Period kNoPeriod{pt::ptime(), pt::ptime()};

pt::time_duration offsetAt(const pt::ptime& utc) { return Utility::UtcToLocal(utc) - utc; }

// Local to UTC, the same whenever asked: an ambiguous local time (the hour repeated when the clocks go back)
// is its first occurrence, a local time that does not exist (the hour skipped when they go forward) is the
// first instant after the gap.
pt::ptime localToUtcStable(const pt::ptime& local)
{
    // The offsets a day before and a day after: the local time has one of them, or lies in the gap between.
    const pt::time_duration before = offsetAt(local - pt::hours(24));
    const pt::time_duration after = offsetAt(local + pt::hours(24));
    const pt::ptime early = local - before;
    const pt::ptime late = local - after;
    const bool earlyFits = Utility::UtcToLocal(early) == local;
    const bool lateFits = Utility::UtcToLocal(late) == local;
    if (earlyFits && lateFits) return std::min(early, late); // repeated: the first occurrence
    if (earlyFits) return early;
    if (lateFits) return late;
    // Skipped: the change lies between late (still the old offset) and early (already the new one).
    pt::ptime lo = late;
    pt::ptime hi = early;
    if (before >= after || offsetAt(lo) != before || offsetAt(hi) != after)
        return Utility::LocalToUtc(local); // more than one change within two days
    while (hi - lo > pt::seconds(1)) {
        const pt::ptime mid = lo + pt::seconds((hi - lo).total_seconds() / 2);
        (offsetAt(mid) == before ? lo : hi) = mid;
    }
    return hi;
}

} // namespace

// ---- Passive tracking ----

bool PassiveTrackingRule::isActive(const pt::ptime& t) const
{
    switch (type) {
    case Always: return true;
    case WithinShifts: return any(shifts, [&](const Shift& s) { return s.start_time <= t && t <= s.stop_time; });
    default: return false;
    }
}

pt::ptime PassiveTrackingRule::currentShiftStart(const pt::ptime& t) const
{
    for (const Shift& s : shifts) {
        if (s.start_time <= t && t <= s.stop_time) return s.start_time;
    }
    return pt::ptime();
}

pt::ptime PassiveTrackingRule::lastShiftEnd(const pt::ptime& t) const
{
    pt::ptime last;
    for (const Shift& s : shifts) {
        if (s.start_time <= t && s.stop_time < t && (last.is_not_a_date_time() || s.stop_time > last))
            last = s.stop_time;
    }
    return last;
}

// ---- Fixed periods ----

AutomaticTrackingFixedPeriod::Period AutomaticTrackingFixedPeriod::periodOn(const gr::date& date) const
{
    if (date.is_special() || !days_of_week.contains(static_cast<WeekDay>(date.day_of_week().as_number())))
        return kNoPeriod;
    // Converted the same way whenever asked: a start in the hour the clocks skip moves to the end of the gap,
    // one in the hour they repeat is its first occurrence.
    const pt::ptime start = localToUtcStable(pt::ptime(date, start_time));
    // A stop at or before the start ends on the following day: a night period (22:00 to 06:00) or, when the
    // two are equal, a whole day. It would otherwise end before it starts, or at once, and never be current.
    const bool nextDay = stop_time == pt::time_duration(0, 0, 0) || stop_time <= start_time;
    const pt::ptime stop = localToUtcStable(pt::ptime(nextDay ? date + gr::days(1) : date, stop_time));
    return {start, stop};
}

std::vector<AutomaticTrackingFixedPeriod::Period> AutomaticTrackingFixedPeriod::periodsFrom(const gr::date& date,
                                                                                            std::size_t max) const
{
    std::vector<Period> periods;
    for (int i = 0; i < 7; ++i) {
        const gr::date day = date + gr::days(i);
        if (!days_of_week.contains(static_cast<WeekDay>(day.day_of_week().as_number()))) continue;
        periods.push_back(periodOn(day));
        if (max != 0 && periods.size() >= max) break;
    }
    return periods;
}

AutomaticTrackingFixedPeriod::Period AutomaticTrackingFixedPeriod::periodAt(const pt::ptime& t) const
{
    if (t.is_special()) return kNoPeriod;
    const gr::date today = Utility::UtcToLocal(t).date();
    // Only a period of the day before that ends on the next day can still run today.
    if (stop_time != pt::time_duration(0, 0, 0) && stop_time <= start_time) {
        const Period yesterday = periodOn(today - gr::days(1));
        if (!yesterday.first.is_special() && yesterday.second > t) return yesterday;
    }
    for (const Period& period : periodsFrom(today, 2)) {
        if (period.second > t) return period;
    }
    // Today's was the only one this week and it is over: the same day of next week follows.
    const Period nextWeek = periodOn(today + gr::days(7));
    return nextWeek.second > t ? nextWeek : kNoPeriod;
}

// ---- The rule set ----

const SiteRule Rules::NoSiteRule{};

void Rules::clear()
{
    passive_tracking_rules.clear();
    project_rules.clear();
    site_rules.clear();
    automatic_tracking_shift_rule = AutomaticTrackingShiftRule();
    automatic_tracking_days_rule = AutomaticTrackingDaysRule();
    automatic_tracking_activity_rule = AutomaticTrackingActivityRule();
}

const AutomaticTrackingBaseRule& Rules::automaticRule() const
{
    if (hasDaysRule()) return automatic_tracking_days_rule;
    if (hasActivityRule()) return automatic_tracking_activity_rule;
    return automatic_tracking_shift_rule;
}

std::size_t Rules::ruleCount() const
{
    return passive_tracking_rules.size() + project_rules.size() + site_rules.size() + (hasShiftRule() ? 1 : 0) +
        (hasDaysRule() ? 1 : 0) + (hasActivityRule() ? 1 : 0);
}

bool Rules::hasPassiveTrackingRules(uint32_t organization) const
{
    return any(passive_tracking_rules,
               [&](const PassiveTrackingRule& r) { return organization == 0 || r.org_id == organization; });
}

bool Rules::hasSiteRules(uint32_t organization) const
{
    return any(site_rules, [&](const SiteRule& r) { return organization == 0 || r.organization_id == organization; });
}

bool Rules::hasProjectRules(uint32_t organization) const
{
    return any(project_rules,
               [&](const ProjectAssociationRule& r) { return organization == 0 || r.organization_id == organization; });
}

bool Rules::hasRestrictStartRule(uint32_t organization) const
{
    return any(project_rules, [&](const ProjectAssociationRule& r) {
        return r.restrict_start && (organization == 0 || r.organization_id == organization);
    });
}

bool Rules::isPassiveTrackingActive(uint32_t site, const pt::ptime& t) const
{
    for (const PassiveTrackingRule& rule : passive_tracking_rules) {
        if (rule.site_ids.count(site)) return rule.isActive(t);
    }
    return false;
}

bool Rules::isAnyPassiveTrackingActive(const pt::ptime& t) const
{
    return any(passive_tracking_rules, [&](const PassiveTrackingRule& r) { return r.isActive(t); });
}

uint32_t Rules::passiveTrackingOrganization(uint32_t site) const
{
    for (const PassiveTrackingRule& rule : passive_tracking_rules) {
        if (rule.site_ids.count(site)) return rule.org_id;
    }
    return 0;
}

bool Rules::isProjectAllowedAtSite(uint32_t site, uint32_t project) const
{
    return any(project_rules, [&](const ProjectAssociationRule& r) {
        return r.site_ids.count(site) != 0 && r.project_ids.count(project) != 0;
    });
}

SiteRule Rules::siteRule(uint32_t site) const
{
    for (const SiteRule& rule : site_rules) {
        if (rule.site_id == site) return rule;
    }
    return NoSiteRule;
}

} // namespace Kestrion
