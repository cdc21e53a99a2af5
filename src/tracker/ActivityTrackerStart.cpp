// Starting and stopping tracking, and the selection of the project and task that is tracked.
#include "tracker/ActivityTracker.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "platform/Platform.h"
#include "settings/Preferences.h"
#include "tracker/LogTime.h"
#include "tracker/Session.h"
#include "tracker/SessionFeatures.h"
#include "tracker/TrackingBackend.h"

#include <string>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;

namespace {

std::string unableToStart(unsigned int projectId)
{
    return "(START_IGNORED) Unable to start tracking project(" + std::to_string(projectId);
}

// One data feature's start check, in the order the start asks them.
struct DataFeature {
    uint32_t bit;
    Preferences::PreferenceValue<bool>* consent;
    int feature;
    NotificationSource reason;
    const char* text;
};

} // namespace

int ActivityTracker::checkPermission(bool required, bool consent, unsigned int feature)
{
    Platform& platform = Platform::Instance();
    const int bit = static_cast<int>(feature);
    if (!required || !platform.IsFeatureSupported(bit)) return 0;
    if (!consent) return 1;
    if (!platform.IsFeatureRestricted(bit)) return 0;
    return platform.IsPermissionDetermined(bit) ? 1 : 2;
}

bool ActivityTracker::refuseStart(const Project& project, const Task& task, const LimitInfo& limits,
                                  NotificationSource reason, const std::string& text)
{
    TrackingStartRefused.notify(project, task, limits, reason);
    LOG_AUDIT(text);
    return false;
}

bool ActivityTracker::StartTracking(const Project& project, const Task& task, NotificationSource source, ptime start,
                                    const ptime& end)
{
    return transition([=, this] {
        switch (phase) {
        case Phase::FirstCall:
            LOG_ERROR("Start of tracking requested while a tracking starts; ignored");
            return false;
        case Phase::Tick:
        case Phase::Ending:
            // Inside the running tracking: it ends first, and the start follows as the task after its end.
            if (!stopNow(source, Clock::NowSeconds())) return false;
            sequence.post([this, project, task, source, start, end] { startNow(project, task, source, start, end); });
            return true;
        case Phase::None:
            break;
        }
        return startNow(project, task, source, start, end);
    });
}

bool ActivityTracker::startNow(const Project& project, const Task& task, NotificationSource source, ptime start,
                               const ptime& end)
{
    beginWork(Clock::Now());
    const ptime now = Clock::NowSeconds();
    // A start is taken where this clock has lived it: one dated past the reading's second (a time read before the
    // clock was set back, a resume's stop saved ahead of it) begins at the reading. The mirror places the other
    // client's start itself.
    if (start.is_not_a_date_time() ||
        (source != NotificationSource::SLAVE && ptime(start.date(), seconds(start.time_of_day().total_seconds())) > now))
        start = now;
    TrackingBackend& backend = TrackingBackend::Instance();
    LimitInfo limits = backend.GetLimitInfo(project, start);
    const std::string unable = unableToStart(project.id);

    if (trackingSource() == NotificationSource::SLAVE && source == NotificationSource::USER && isTracking())
        return refuseStart(project, task, limits, NotificationSource::SLAVE,
                           "(START_IGNORED) Client is in slave mode, tracking must be stopped/started from master");
    // A start while a tracking runs ends that one first: one tracking at a time. A start on a clock set back
    // behind recorded time starts at the clock all the same: its seconds at labels recorded already are announced.
    if (isTracking() && !stopNow(source, now)) return false;
    // A start on a clock set back behind what it read last begins a new pass: its seconds are new ones.
    if (source != NotificationSource::SLAVE) observeClock(now, true);
    // Whether or not this client may mirror it, the other client's tracking has begun.
    if (source == NotificationSource::SLAVE) noteMirrorStart(start);
    if (!setActiveProject(project, limits, task, true)) return false;
    if (project.empty()) return false;
    if (limits.isExhausted() || limits.isRestrictedAt(start))
        return refuseStart(project, task, limits, NotificationSource::LIMIT, unable + ") due to limit.");
    if (startRefusal(project, task, limits, source, now) != NotificationSource::NONE) return false;

    if (source == NotificationSource::SLAVE) return startSessionNow(setupSlaveTracker(source, start, end), start);
    TrackingBackend::AnalyticsProperties properties{{"module", std::string("ActivityTracker")},
                                                    {"project", static_cast<int64_t>(project.id)},
                                                    {"source", to_string(source)},
                                                    {"integration", project.metadata.integration.name}};
    if (!task.empty()) properties["task"] = static_cast<int64_t>(task.id);
    backend.TrackAnalyticsEvent("ClientApp_StartTracking", properties);
    return startSessionNow(setupTimeTracker(source, start), start);
}

NotificationSource ActivityTracker::startRefusal(const Project& project, const Task& task, const LimitInfo& limits,
                                                 NotificationSource source, const ptime& lockedAt)
{
    const uint32_t flags = projectFeatureFlags(project);
    const std::string unable = unableToStart(project.id);
    const auto refuse = [&](NotificationSource reason, const std::string& text) {
        refuseStart(project, task, limits, reason, text);
        return reason;
    };
    if (source != NotificationSource::RESUMED && !TrackingBackend::Instance().IsProjectStartAllowed(project.id))
        return refuse(NotificationSource::PROJECT_CONFIGURATION_SITE,
                      unable + ") because project tracking has site restrictions.");
    if (!project.metadata.allow_project_tracking && task.empty())
        return refuse(NotificationSource::PROJECT_CONFIGURATION, unable + ") because it requires tracking to a task.");
    Platform& platform = Platform::Instance();
    if (project.metadata.clients_allowed != 0 &&
        (project.metadata.clients_allowed & static_cast<uint32_t>(platform.GetClientType())) == 0)
        return refuse(NotificationSource::PROJECT_CONFIGURATION_CLIENT,
                      unable + ") because it cannot be tracked from this client.");
    const ptime lockedUntil = project.metadata.locked_until;
    if (!lockedUntil.is_special() && lockedUntil >= lockedAt)
        return refuse(NotificationSource::TIMESHEET,
                      unable + ") because the timesheet for the project is locked until " + logTime(lockedUntil));
    if ((flags & SessionFeatures::AutomaticRule) != 0 &&
        platform.IsFeatureSupported(Platform::FEATURE_AUTO_START_STOP) &&
        (!Preferences::ConsentAutoStartStop.Get() || platform.IsFeatureRestricted(Platform::FEATURE_AUTO_START_STOP))) {
        LOG_AUDIT(unable << ") due to auto start/stop consent/permission");
        TrackingStartRefused.notify(project, task, limits, NotificationSource::PROJECT_CONFIGURATION_AUTO_START_STOP);
        requestFeaturePermissions(project);
        return NotificationSource::PROJECT_CONFIGURATION_AUTO_START_STOP;
    }

    const DataFeature features[] = {
        {SessionFeatures::RequiresScreenshots, &Preferences::ConsentScreenshots, Platform::FEATURE_SCREENSHOTS,
         NotificationSource::PROJECT_CONFIGURATION_SCREENSHOT, ") due to Screenshots data consent/permission"},
        {SessionFeatures::RequiresInput, &Preferences::ConsentInput, Platform::FEATURE_INPUT,
         NotificationSource::PROJECT_CONFIGURATION_INPUT, ") due to Input data consent/permission"},
        {SessionFeatures::RequiresApplications, &Preferences::ConsentApplications, Platform::FEATURE_APPLICATIONS,
         NotificationSource::PROJECT_CONFIGURATION_APPLICATION, ") due to Apps data consent/permission"},
        {SessionFeatures::RequiresUrls, &Preferences::ConsentUrls, Platform::FEATURE_URLS,
         NotificationSource::PROJECT_CONFIGURATION_URL, ") due to URLs data consent/permission"},
        {SessionFeatures::RequiresLocation, &Preferences::ConsentLocations, Platform::FEATURE_LOCATION,
         NotificationSource::PROJECT_CONFIGURATION_LOCATION, ") due to location data consent/permission"},
    };
    for (const DataFeature& row : features) {
        int result = checkPermission((flags & row.bit) != 0, row.consent->Get(), static_cast<unsigned>(row.feature));
        // Applications undetermined while the URL permission, also required, is already decided: refused.
        if (result == 2 && row.feature == Platform::FEATURE_APPLICATIONS &&
            (flags & SessionFeatures::RequiresUrls) != 0 && platform.IsPermissionDetermined(Platform::FEATURE_URLS))
            result = 1;
        if (result == 1) {
            LOG_AUDIT(unable << row.text);
            TrackingStartRefused.notify(project, task, limits, row.reason);
            requestFeaturePermissions(project);
            return row.reason;
        }
        if (result == 2) requestFeaturePermissions(project);
    }
    return NotificationSource::NONE;
}

bool ActivityTracker::StopTracking(NotificationSource reason, const ptime& at)
{
    return stopWhen(reason, at, nullptr);
}

bool ActivityTracker::stopWhen(NotificationSource reason, const ptime& at, const std::function<bool()>& still)
{
    // Counted when asked: an answer already queued behind the end of a tracking sees it (see HandleIdleResponse).
    if (sequence.onSequence()) return still && !still() ? true : stopNow(reason, at);
    // Read before the stop is counted as asked: the work it waits for ran past it.
    const time_duration asked = Clock::Steady();
    ++stopsAsked;
    return transition([=, this] {
        if (still && !still()) return true;
        stopAskedSteady = asked;
        struct Reset {
            time_duration& asked;
            ~Reset() { asked = time_duration(boost::posix_time::not_a_date_time); }
        } reset{stopAskedSteady};
        return stopNow(reason, at);
    });
}

bool ActivityTracker::stopNow(NotificationSource reason, const ptime& at)
{
    // Inside the first call of a starting session the tracking runs already, before it counts as tracking.
    const bool starting = phase == Phase::FirstCall && sessionFunction;
    if (!isTracking() && !starting) return true;
    if (trackingSource() == NotificationSource::SLAVE && reason == NotificationSource::USER) {
        NotifyNotAllowedOnSlave();
        return false;
    }
    Project project;
    {
        LockGuard state(stateLock);
        project = activeProject;
    }
    if (reason != NotificationSource::SLAVE)
        TrackingBackend::Instance().TrackAnalyticsEvent("ClientApp_StopTracking",
                                                        {{"module", std::string("ActivityTracker")},
                                                         {"source", to_string(reason)},
                                                         {"integration", project.metadata.integration.name}});
    // A mirror of another client leaves no trace of this client's tracking.
    if (trackingSource() != NotificationSource::SLAVE) saveTrackingStopped(at);
    LOG_INFO("Stop tracking project: " << project.name);
    stopSession(at, reason);
    return true;
}

bool ActivityTracker::StartBreak(const BreakPolicy& policy, const ptime& at)
{
    return transition([=, this] {
        if (phase != Phase::None) {
            LOG_ERROR("A break cannot start from inside the running tracking; ignored");
            return false;
        }
        if (!isTracking()) return false;
        if (trackingSource() == NotificationSource::SLAVE) {
            NotifyNotAllowedOnSlave();
            return false;
        }
        {
            LockGuard state(stateLock);
            if (breakInfo != BreakInfo() && breakInfo.break_id == policy.break_id) return true;
        }
        TrackingBackend& backend = TrackingBackend::Instance();
        if (!backend.IsBreakAvailable(policy, at, currentSessionDuration(at))) return false;
        if (!stopNow(NotificationSource::USER, at)) return false;
        backend.RecordBreakTaken(policy, at);
        BreakInfo info;
        static_cast<BreakPolicy&>(info) = policy;
        info.break_start = at;
        info.break_duration = policy.duration;
        const ptime start = info.break_start;
        {
            LockGuard state(stateLock);
            assignBreakInfo(info);
        }
        return startSessionNow(setupBreakTracker(NotificationSource::USER, start), start);
    });
}

bool ActivityTracker::RestartTracking(const ptime& at)
{
    return transition([=, this] {
        if (phase != Phase::None) {
            LOG_ERROR("A tracking cannot restart from inside itself; ignored");
            return false;
        }
        if (!isTracking()) return false;
        if (!stopNow(NotificationSource::USER, at) || trackingSource() != NotificationSource::USER) return false;
        const ptime start = at;
        Project project;
        Task task;
        {
            LockGuard state(stateLock);
            project = activeProject;
            task = activeTask;
        }
        return StartTracking(project, task, NotificationSource::USER, start, ptime());
    });
}

bool ActivityTracker::setActiveProject(const Project& project, const LimitInfo& limits, const Task& task,
                                       bool tellBackend)
{
    if (!task.empty() && !task.isActive()) {
        if (project.id != getActiveProject(Clock::NowSeconds()).id) setActiveProject(project, limits, Task(), false);
        return false;
    }
    bool changed = false;
    {
        LockGuard state(stateLock);
        changed = project.id != activeProject.id || task.id != activeTask.id || limits != limitInfo;
        activeProject = project;
        activeTask = task;
        limitInfo = limits;
        assignBreakInfo(BreakInfo());
    }
    if (tellBackend) TrackingBackend::Instance().AddProjectToMRU(project);
    if (changed) ActiveProjectChanged.notify(project, task, limits, BreakInfo());
    return true;
}

void ActivityTracker::updateActiveProject(const Project& project)
{
    const ptime now = Clock::NowSeconds();
    if (isTracking()) {
        if (getBreakInfo() != BreakInfo()) return;
        if (project.empty()) {
            LOG_INFO("Current tracked project is no longer valid. Tracking stopped");
            StopTracking(NotificationSource::CONFIGURATION, now);
        } else if (!project.metadata.allow_project_tracking && getActiveTask().empty()) {
            LOG_INFO("Current project now requires a task. Tracking stopped");
            StopTracking(NotificationSource::PROJECT_CONFIGURATION, now);
        }
    }
    bool stored = false;
    {
        LockGuard state(stateLock);
        if (project.id == activeProject.id || project.empty()) {
            activeProject = project;
            if (project.empty()) limitInfo = LimitInfo();
            stored = true;
        }
    }
    if (stored) notifyLimitsAndProject();
}

void ActivityTracker::reset()
{
    transition([this] {
        if (StopTracking(NotificationSource::USER, Clock::NowSeconds()))
            setActiveProject(Project(), LimitInfo(), Task(), false);
        return true;
    });
}

} // namespace Kestrion
