#include "tracker/RuleExtensions.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "platform/Platform.h"
#include "tracker/ActivityTracker.h"
#include "tracker/LogTime.h"
#include "tracker/Session.h"

#include <algorithm>

namespace core::tracker {

using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

namespace {

// A break is abandoned this long after it began.
const time_duration abandonAfter = hours(2);

bool breakRuns(const Session& session) { return session.break_info != Kestrion::BreakInfo(); }

// Where the paid time of the session's break ends; the latest time when the session is not a paid break.
ptime paidBreakEnd(const Session& session)
{
    if (session.is_break && session.break_info.paid) return session.break_ends();
    return ptime(boost::posix_time::max_date_time);
}

} // namespace

void AllowedClientsExtension::init(Session& session, const ptime&, const NotificationSource&)
{
    clientsAllowed = session.project.metadata.clients_allowed;
    clientBit = static_cast<uint32_t>(Kestrion::Platform::Instance().GetClientType());
    LOG_DEBUG("Allowed clients: " << clientsAllowed);
}

SessionExtension::StepResult AllowedClientsExtension::pre_step(const Session& session, const ptime&,
                                                               NotificationSource& reason)
{
    const uint32_t mask = session.project.metadata.clients_allowed;
    if (mask == clientsAllowed) return Continue;
    LOG_INFO("Allowed clients changed from " << clientsAllowed << " to " << mask << " while tracking");
    clientsAllowed = mask;
    if (mask == 0 || (mask & clientBit) != 0) return Continue;
    LOG_AUDIT("(TRACKING_STOPPED) "
              << "Stop tracking of project(" << session.project.id << ") because it cannot be tracked from this client.");
    reason = NotificationSource::PROJECT_CONFIGURATION_CLIENT;
    return Stop;
}

SessionExtension::StepResult TimesheetExtension::pre_step(const Session& session, const ptime&,
                                                          NotificationSource& reason)
{
    const ptime lockedUntil = session.project.metadata.locked_until;
    if (lockedUntil.is_not_a_date_time() || lockedUntil < Kestrion::Clock::NowSeconds()) return Continue;
    LOG_AUDIT("(TRACKING_STOPPED) "
              << "Stop tracking of project(" << session.project.id
              << ") because the timesheet for the project is locked until " << Kestrion::logTime(lockedUntil));
    reason = NotificationSource::TIMESHEET;
    return Stop;
}

SessionExtension::StepResult LimitsExtension::pre_step(const Session& session, const ptime& now,
                                                       NotificationSource& reason)
{
    ptime t = now;
    if (session.is_break) {
        if (!session.break_info.paid) return Continue;
        const ptime paidEnd = paidBreakEnd(session);
        if (session.activity_start >= paidEnd) return Continue;
        if (now > paidEnd) t = paidEnd;
    }
    // The backend's limit as it is now, with the time since the last recorded block counted in.
    // Without one there, the session's copy.
    time_duration remaining = seconds(0);
    if (!session.tracker.GetLimitRemaining(session.project, t, remaining)) {
        if (session.limit_info == Kestrion::LimitInfo()) return Continue;
        remaining = session.limit_info.remaining(t);
    }
    if (remaining <= seconds(0)) {
        reason = NotificationSource::LIMIT;
        return Stop;
    }
    if (!warned && remaining <= minutes(30)) {
        warned = true;
        Kestrion::LimitApproaching.notify(remaining, session.project, session.task, session.limit_info);
    }
    return Continue;
}

void LimitsExtension::limit_activity(Session& session, Kestrion::TrackedActivity&, const ptime& start, ptime& end,
                                     NotificationSource& reason)
{
    if (session.is_break && start >= paidBreakEnd(session)) return;
    time_duration cut = seconds(0);
    end = session.tracker.AdjustForLimits(session.project.id, start, end, cut);
    if (cut.total_seconds() != 0) reason = NotificationSource::LIMIT;
}

SessionExtension::StepResult BreakExtension::pre_step(const Session& session, const ptime& now,
                                                      NotificationSource& reason)
{
    if (session.is_break && now > session.break_info.break_start + abandonAfter) {
        reason = NotificationSource::BREAK_ABANDONED;
        return Stop;
    }
    return Continue;
}

void BreakExtension::limit_activity(Session& session, Kestrion::TrackedActivity& block, const ptime& start, ptime& end,
                                    NotificationSource& reason)
{
    if (!breakRuns(session)) return;
    const Kestrion::BreakInfo& info = session.break_info;
    const ptime ends = session.break_ends();
    if (start < ends && end > ends) end = ends;
    block.project = info.break_project_id;
    block.break_id = info.break_id;
    block.break_paid = info.paid && end <= ends;
    block.break_start = info.break_start;
    const ptime abandoned = info.break_start + abandonAfter;
    if (end > abandoned) {
        end = std::max(start, abandoned);
        reason = NotificationSource::BREAK_ABANDONED;
    }
}

} // namespace core::tracker
