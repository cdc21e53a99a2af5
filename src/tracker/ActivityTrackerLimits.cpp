// The time limits and the automatic-stop window applied to blocks before they are recorded.
#include "tracker/ActivityTracker.h"

#include "core/Log.h"
#include "tracker/AutoStartStopStateType.h"
#include "tracker/LogTime.h"
#include "tracker/TrackingBackend.h"

#include <boost/date_time/posix_time/posix_time_io.hpp>

#include <algorithm>
#include <mutex>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

namespace {

const time_duration zero = seconds(0);

// The project of a block's id: a project of the account, else the work-break project of a break policy.
Project blockProject(unsigned int projectId)
{
    TrackingBackend& backend = TrackingBackend::Instance();
    Project project = backend.GetProject(projectId);
    if (project.empty()) project = backend.GetBreakProject(projectId);
    return project;
}

} // namespace

bool ActivityTracker::GetLimitRemaining(const Project& project, const ptime& t, time_duration& remaining)
{
    if (project.empty()) return false;
    if (project.metadata.organization_id != 0) {
        const LimitInfo info = TrackingBackend::Instance().GetLimitInfo(project, t);
        if (info != LimitInfo()) {
            const bool limited = info.hasLimit();
            if (limited) {
                const LimitPeriod period = info.tighterPeriod();
                time_duration counted = period.used;
                ptime lastEnd;
                const bool tracking = isTracking();
                {
                    LockGuard time(timeLock);
                    lastEnd = lastActivityEnd;
                }
                if (tracking && !lastEnd.is_not_a_date_time() && t > lastEnd) {
                    const ptime from = period.start_time.is_special() ? lastEnd : std::max(lastEnd, period.start_time);
                    if (t > from) counted += t - from;
                }
                LOG_DEBUG("TT: " << period.used << " ATT: " << counted << " LMT: " << period.allowed);
                counted = std::min(counted, period.allowed);
                remaining = std::max(period.allowed - counted, zero);
            }
            if (info.hasKind()) {
                const time_duration window = info.remainingInWindow(t);
                remaining = limited ? std::min(remaining, window) : window;
            }
            return true;
        }
    }
    LOG_DEBUG("No valid limit was found");
    return false;
}

ptime ActivityTracker::AdjustForLimits(unsigned int projectId, const ptime& start, ptime end, time_duration& discarded)
{
    LOG_DEBUG("Adjust Start: " << logTime(start) << " Adjust Stop: " << logTime(end) << " Project: " << projectId);
    time_duration remaining = zero;
    if (GetLimitRemaining(blockProject(projectId), start, remaining) && remaining < end - start) {
        const time_duration cut = (end - start) - remaining;
        discarded += cut;
        end -= cut;
        LOG_DEBUG("Time was adjusted. Limit: " << remaining.total_seconds()
                                               << " Total Discarded: " << discarded.total_seconds());
    }
    return end;
}

bool ActivityTracker::autoStopOverrun(const Project& project, const ptime& start, const ptime& end,
                                      time_duration& overrun) const
{
    const AutoStartStopState state = TrackingBackend::Instance().GetAutoStartStopRule();
    if (state.isEmpty() || state.organizationId() != project.metadata.organization_id) return false;
    const TimeWindow window = state.periodAt(start);
    if (!window.contains(start)) return false;
    overrun = window.stop - end;
    if (overrun <= zero) {
        const TimeWindow next = state.periodAt(window.stop);
        if (next.isSet() && next.start == window.stop) overrun += next.stop - next.start;
    }
    return true;
}

ptime ActivityTracker::AdjustForAutoStopLimits(unsigned int projectId, const ptime& start, ptime end,
                                               time_duration& discarded, bool* adjusted) const
{
    LOG_DEBUG("AdjustForAutoStop Start: " << logTime(start) << " Adjust Stop: " << logTime(end)
                                          << " Project: " << projectId);
    if (adjusted) *adjusted = false;
    time_duration overrun = zero;
    if (autoStopOverrun(blockProject(projectId), start, end, overrun) && overrun <= zero) {
        const time_duration cut = -overrun;
        discarded += cut;
        end -= cut;
        if (adjusted) *adjusted = true;
        LOG_DEBUG("Time was adjusted due to auto-stop. Limit: " << overrun.total_seconds()
                                                                << " Total Discarded: " << discarded.total_seconds());
    }
    return end;
}

} // namespace Kestrion
