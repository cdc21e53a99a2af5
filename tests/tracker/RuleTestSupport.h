// A tracker whose tracking state the test sets, and the limit and rule records the rule tests build.
#pragma once
#include "TrackerFixture.h"
#include "model/LimitInfo.h"
#include "model/Rules.h"
#include "model/ShiftPeriodMap.h"
#include "tracker/ActivityTracker.h"
#include "tracker/AutoStartStopStateType.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tracker_testing {

class StateTracker : public Kestrion::ActivityTracker {
public:
    using ActivityTracker::ActivityTracker;

    bool tracking = false;
    bool isTracking() override { return tracking; }

    void select(const Kestrion::Project& project, const Kestrion::LimitInfo& limits,
                const Kestrion::BreakInfo& running = {})
    {
        std::lock_guard state(stateLock);
        activeProject = project;
        limitInfo = limits;
        assignBreakInfo(running);
    }
    // For a row of a table that ticks the same span again.
    void forgetRecordedTime()
    {
        std::lock_guard ledgerGuard(ledgerLock);
        ledger = Kestrion::RecordedSpans();
    }
    void setLastActivityEnd(const boost::posix_time::ptime& t)
    {
        std::lock_guard time(timeLock);
        lastActivityEnd = t;
    }
};

// A daily limit of `allowed` with `used` counted, in a period that began at `periodStart`.
inline Kestrion::LimitInfo dailyLimit(const boost::posix_time::time_duration& allowed,
                                      const boost::posix_time::time_duration& used,
                                      const boost::posix_time::ptime& periodStart)
{
    Kestrion::LimitInfo info;
    info.dailyPeriod.period_id = "day";
    info.dailyPeriod.allowed = allowed;
    info.dailyPeriod.used = used;
    info.dailyPeriod.start_time = periodStart;
    info.dailyPeriod.stop_time = periodStart + boost::posix_time::hours(24);
    return info;
}

// Adds a daily window restriction [from, to).
inline Kestrion::LimitInfo withWindow(Kestrion::LimitInfo info, const boost::posix_time::ptime& from,
                                      const boost::posix_time::ptime& to)
{
    info.kind = 1;
    info.windowPeriod.period_id = "window";
    info.windowPeriod.start_time = from;
    info.windowPeriod.stop_time = to;
    return info;
}

// A shift rule of the organisation with the given windows.
inline Kestrion::AutoStartStopState shiftRule(uint32_t organization,
                                              const std::vector<std::pair<const char*, const char*>>& windows)
{
    Kestrion::Rules rules;
    rules.automatic_tracking_shift_rule.organization_id = organization;
    Kestrion::ShiftPeriodMap shifts;
    uint32_t n = 0;
    for (const auto& [from, to] : windows) {
        ++n;
        shifts.insert(Kestrion::ShiftPeriod("s" + std::to_string(n), n, organization, at(from), at(to)));
    }
    return Kestrion::AutoStartStopState::fromRules(rules, shifts);
}

inline Kestrion::AutoStartStopState activityRule(uint32_t organization)
{
    Kestrion::Rules rules;
    rules.automatic_tracking_activity_rule.organization_id = organization;
    return Kestrion::AutoStartStopState::fromRules(rules, Kestrion::ShiftPeriodMap());
}

} // namespace tracker_testing
