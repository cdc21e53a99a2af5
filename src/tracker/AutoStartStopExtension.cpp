#include "tracker/AutoStartStopExtension.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "platform/Platform.h"
#include "settings/Preferences.h"
#include "tracker/ActivityTracker.h"
#include "tracker/LogTime.h"
#include "tracker/Session.h"
#include "tracker/SessionFeatures.h"

namespace core::tracker {

using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using Kestrion::Platform;

namespace {

constexpr int32_t ActivityRule = 3;
// Under the activity rule without an idle timeout, a session ends after more than this without input.
const time_duration inactivityLimit = minutes(30);

bool hasTimes(const AutomaticWindow& w) { return !w.start.is_special() && !w.end.is_special(); }

} // namespace

void AutoStartStopExtension::init(Session& session, const ptime& start, const NotificationSource&)
{
    supported = Platform::Instance().IsFeatureSupported(Platform::FEATURE_AUTO_START_STOP);
    window = session.automatic_window(session.project, start);
    lastInput = start - seconds(1);
    LOG_DEBUG("AutoStartStop tracking support: " << supported << ". AutoStartStop session: " << (window.kind != 0));
}

SessionExtension::StepResult AutoStartStopExtension::pre_step(const Session& session, const ptime& now,
                                                              NotificationSource& reason)
{
    if (!supported) return Continue;
    Platform& platform = Platform::Instance();
    if ((session.features & Kestrion::SessionFeatures::AutomaticRule) != 0 &&
        (!Kestrion::Preferences::ConsentAutoStartStop.Get() ||
         platform.IsFeatureRestricted(Platform::FEATURE_AUTO_START_STOP))) {
        LOG_AUDIT("(TRACKING_STOPPED) "
                  << "Tracking is stopped for project(" << session.project.id
                  << ") due to Auto Start/Stop data consent/permission");
        reason = NotificationSource::PROJECT_CONFIGURATION_AUTO_START_STOP;
        return Stop;
    }
    const AutomaticWindow& current = session.window;
    if (window.kind != 0 && hasTimes(window)) {
        const bool noWindow = current.kind == 0 || !hasTimes(current);
        if (noWindow || (window.end <= now && current.start != window.end)) {
            reason = NotificationSource::AUTO_START_STOP;
            return Stop;
        }
    }
    window = current;

    bool mouse = false, keyboard = false;
    platform.GetActivity(mouse, keyboard, Kestrion::Clock::Now());
    hadInput = mouse || keyboard;
    if (hadInput) lastInput = now;

    if (window.kind != ActivityRule) return Continue;
    const bool screenInactive = platform.IsScreenSaverRunning();
    if (session.project.metadata.idle_timeout != 0 && !screenInactive) return Continue;
    if (screenInactive || now - lastInput > inactivityLimit) {
        inactivityStop = true;
        reason = NotificationSource::AUTO_START_STOP;
        return Stop;
    }
    return Continue;
}

void AutoStartStopExtension::limit_activity(Session& session, Kestrion::TrackedActivity&, const ptime& start,
                                            ptime& end, NotificationSource& reason)
{
    if (!supported || window.kind == 0) return;
    time_duration overrun = seconds(0);
    if (session.tracker.autoStopOverrun(session.project, start, end, overrun) && overrun <= seconds(0)) {
        end += overrun;
        reason = NotificationSource::AUTO_START_STOP;
    }
}

bool AutoStartStopExtension::allow_flush(const Session&) { return window.kind != ActivityRule || hadInput; }

void AutoStartStopExtension::clock_set_back(Session&, const ptime&, const ptime& from)
{
    lastInput = from - seconds(1); // the session goes on from `from` as a new start does
}

void AutoStartStopExtension::end_tracking(Session& session, const ptime& now, NotificationSource reason)
{
    if (reason != NotificationSource::AUTO_START_STOP) return;
    if (inactivityStop) {
        LOG_AUDIT("(AUTO_START_NO_ACTIVTY) "
                  << "Inactivity detected : [" << session.project.name << ":" << session.task.id << "]"
                  << " after " << (now - lastInput).total_seconds()
                  << " seconds. Screen Inactive: " << Platform::Instance().IsScreenSaverRunning());
        session.AdjustPendingActivity(lastInput + seconds(1));
    } else {
        LOG_AUDIT("(AUTO_START_SCHEDULE_ENDED) "
                  << "Auto stopping due to schedule end : [" << session.project.name << ":" << session.task.id << "]"
                  << " @ " << Kestrion::logTime(window.end));
    }
}

} // namespace core::tracker
