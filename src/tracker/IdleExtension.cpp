#include "tracker/IdleExtension.h"

#include "core/Log.h"
#include "core/Notifications.h"
#include "platform/Platform.h"
#include "tracker/ActivityTracker.h"
#include "tracker/LogTime.h"
#include "tracker/Session.h"
#include "tracker/TrackingLoopSupport.h"

#include <algorithm>
#include <string>

namespace core::tracker {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using Kestrion::Platform;

namespace {

constexpr uint32_t MinimumThreshold = 60;

bool inputInThisTick()
{
    bool mouse = false, keyboard = false;
    Platform::Instance().GetActivity(mouse, keyboard, ptime());
    return mouse || keyboard;
}

std::string sessionText(const Session& session)
{
    return "[" + session.project.name + ":" + std::to_string(session.task.id) + "]";
}

long long wholeSeconds(const ptime& from, const ptime& to) { return (to - from).total_seconds(); }

} // namespace

void IdleDetectionExtension::init(Session& session, const ptime& start, const NotificationSource&)
{
    supported = Platform::Instance().IsFeatureSupported(Platform::FEATURE_INPUT);
    idle_timeout = session.project.metadata.idle_timeout;
    threshold = std::max(idle_timeout, MinimumThreshold);
    last_input = start - seconds(1);
    last_tick = last_input;
    LOG_DEBUG("Idle Timeout: " << idle_timeout);
}

SessionExtension::StepResult IdleDetectionExtension::pre_step(const Session& session, const ptime& now,
                                                              NotificationSource& reason)
{
    const uint32_t timeout = session.project.metadata.idle_timeout;
    if (timeout != idle_timeout) {
        LOG_INFO("Project update changed idle_timeout from " << idle_timeout << " to " << timeout << " while tracking");
        idle_timeout = timeout;
        threshold = std::max(idle_timeout, MinimumThreshold);
    }
    had_input = supported && inputInThisTick();
    // A gap between two ticks (the machine slept, the process stalled) that reaches the threshold is idle even
    // when the first tick after it sees input: the input says nothing about the time the gap covers.
    const bool gap = wholeSeconds(last_tick, now) >= threshold;
    last_tick = now;
    if (!active()) {
        if (had_input) last_input = now;
        return Continue;
    }
    if (had_input && !gap) {
        last_input = now;
        return Continue;
    }
    if (wholeSeconds(last_input, now) < threshold) return Continue;
    reason = NotificationSource::IDLE_DETECTED;
    return Stop;
}

bool IdleDetectionExtension::allow_flush(const Session&) { return !active() || had_input; }

bool IdleDetectionExtension::untracked_gap(const Session&, const ptime& latest, const ptime& now)
{
    // Without idle detection nothing tells work from absence across a span without a tick: none of it was seen.
    return !active() && now - latest >= Kestrion::loops::ShortestUntrackedGap;
}

ptime IdleDetectionExtension::idle_at_end(const Session&, const ptime& now)
{
    // The rule of a tick: a gap since the last one that reaches the threshold is idle from the last input on.
    if (!active() || wholeSeconds(last_tick, now) < threshold || wholeSeconds(last_input, now) < threshold)
        return ptime();
    return last_input + seconds(1);
}

void IdleDetectionExtension::end_tracking(Session& session, const ptime& now, NotificationSource reason)
{
    if (reason != NotificationSource::IDLE_DETECTED) return;
    const long long away = wholeSeconds(last_input, now);
    LOG_DEBUG("Idle detected from " << Kestrion::logTime(last_input) << " for " << away << " seconds");
    LOG_AUDIT("(IDLE) "
              << "User went idle while tracking : " << sessionText(session) << " for " << away << " seconds");
    const ptime idleStart = last_input + seconds(1);
    session.AdjustPendingActivity(idleStart);
    session.tracker.NotifyIdle(session.project, session.task, idleStart);
}

void IdleDetectionExtension::clock_set_back(Session&, const ptime&, const ptime& from)
{
    // The session goes on from `from` as a new start does: the time since the last input counts from there.
    last_input = from - seconds(1);
    last_tick = from;
}

void AutoStartStopWhileIdleExtension::init(Session& session, const ptime& start, const NotificationSource&)
{
    deadline = ptime();
    if (session.window.kind == 3)
        deadline = start + seconds(session.project.metadata.idle_timeout) + boost::posix_time::minutes(30);
}

SessionExtension::StepResult AutoStartStopWhileIdleExtension::pre_step(const Session&, const ptime& now,
                                                                       NotificationSource& reason)
{
    if (deadline.is_not_a_date_time()) return Continue;
    if (!Platform::Instance().IsScreenSaverRunning() && now < deadline) return Continue;
    reason = NotificationSource::AUTO_START_STOP;
    return Stop;
}

void AutoStartStopWhileIdleExtension::clock_set_back(Session&, const ptime& latest, const ptime& from)
{
    if (!deadline.is_special()) deadline -= latest - from; // the idle session lasts its time, whatever the clock says
}

void AutoStartStopWhileIdleExtension::end_tracking(Session& session, const ptime& now, NotificationSource reason)
{
    if (reason != NotificationSource::AUTO_START_STOP) return;
    const bool screenSaver = Platform::Instance().IsScreenSaverRunning();
    LOG_AUDIT("(AUTO_START_NO_ACTIVTY) "
              << "Inactivity detected (while idle) : " << sessionText(session) << " after "
              << wholeSeconds(session.start, now) << " seconds. Screen Inactive: " << (screenSaver ? 1 : 0));
    session.pending.clear(); // the idle time is not recorded
}

SessionExtension::StepResult IdleHandlingExtension::pre_step(const Session& session, const ptime& now,
                                                             NotificationSource& reason)
{
    if (!inputInThisTick()) {
        session.tracker.noteStillAway(now);
        return Continue;
    }
    LOG_DEBUG("Woken up from idling");
    reason = NotificationSource::IDLE;
    return Stop;
}

void IdleHandlingExtension::clock_set_back(Session& session, const ptime& latest, const ptime& from)
{
    session.pending.clear();
    // After a span without a tick the idle time goes on: the prompt asks about it from its start, and the span,
    // announced already, is left out of what a keep records.
    if (from > latest) return;
    // The idle time up to the latest second seen cannot join the time from `from` in one span: it is announced as
    // discarded, and the idle time the prompt asks about begins at `from`.
    LOG_DEBUG("Clock set back while idle, discarding " << std::max<long long>(wholeSeconds(session.start, latest), 0)
                                                       << " seconds");
    session.tracker.discardIdleSpan(session.start, latest);
    session.tracker.saveTrackingIdle(from);
}

void IdleHandlingExtension::end_tracking(Session& session, const ptime& now, NotificationSource reason)
{
    if (reason != NotificationSource::IDLE) {
        // Ended before the user came back (a stop, a suspend, a sign-out, the automatic stop): no answer can keep
        // the idle time, so none of it is recorded and all of it is announced as discarded.
        session.pending.clear();
        const long long idle = std::max<long long>(wholeSeconds(session.start, now), 0);
        LOG_DEBUG("Idle session ended by " << Kestrion::to_string(reason) << ", discarding " << idle << " seconds");
        session.tracker.discardIdleSpan(session.start, now);
        return;
    }
    LOG_AUDIT("(IDLE_WAKE) "
              << "User returned from idle while tracking : " << sessionText(session) << " after "
              << wholeSeconds(session.start, now) << " seconds");
    session.tracker.NotifyIdleWake(session.project, session.task, session.start, now);
    session.pending.clear();
}

} // namespace core::tracker
