#include "tracker/ActivityTracker.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "model/TrackedActivity.h"
#include "settings/Configuration.h"
#include "tracker/Metrics.h"
#include "tracker/TrackingBackend.h"

#include <string>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

namespace {

const Project emptyProject;
const Task emptyTask;
const BreakInfo emptyBreak;

bool breakRuns(const BreakInfo& info) { return info != emptyBreak; }

} // namespace

Project makeWorkBreakProject(const BreakPolicy& policy)
{
    Project project;
    project.id = policy.break_project_id;
    project.name = policy.name; // in place of the id constructor's "(Temporary Project)"
    project.metadata.organization_id = policy.organization_id;
    project.metadata.supports_breaks = true;
    project.metadata.integration.name = "work_break";
    project.server_tracked = policy.serverBreakTime();
    project.total_tracked = policy.totalBreakTime();
    return project;
}

ActivityTracker::ActivityTracker(WorkScheduler& scheduler)
    : scheduler(scheduler), workDefinition(scheduler), sequence(scheduler, "tracker")
{
    core::metrics::proxy_tracking_events();
}

ActivityTracker::~ActivityTracker() = default;

bool ActivityTracker::isTracking()
{
    const Tracking now = tracking_.load();
    if (now == Tracking::Starting) LOG_DEBUG("Double start condition averted");
    return now != Tracking::Stopped;
}

void ActivityTracker::assignBreakInfo(const BreakInfo& info)
{
    breakInfo = info;
    LockGuard time(timeLock);
    breakTimes = BreakTimes{breakRuns(info), info.paid, info.break_start, info.duration};
}

time_duration ActivityTracker::sessionDuration(const ptime& now, bool tracking)
{
    if (!tracking) return seconds(0);
    LockGuard time(timeLock);
    if (!breakTimes.running) return now - lastActivityEnd;
    if (!breakTimes.paid) return seconds(0);
    const ptime breakEnd = breakTimes.start + breakTimes.duration;
    if (lastActivityEnd > breakEnd) return seconds(0);
    if (now > breakEnd) return breakEnd - lastActivityEnd;
    return now - lastActivityEnd;
}

time_duration ActivityTracker::currentSessionDuration(const ptime& now) { return sessionDuration(now, isTracking()); }

Project ActivityTracker::getActiveProject(const ptime& now)
{
    const bool tracking = isTracking();
    LockGuard state(stateLock);
    Project project = activeProject;
    if (breakRuns(breakInfo) && breakInfo.break_project_id != project.id) project = makeWorkBreakProject(breakInfo);
    project.total_tracked += sessionDuration(now, tracking);
    return project;
}

unsigned int ActivityTracker::getActiveProjectId()
{
    LockGuard state(stateLock);
    return breakRuns(breakInfo) ? breakInfo.break_project_id : activeProject.id;
}

Task ActivityTracker::getActiveTask()
{
    LockGuard state(stateLock);
    return breakRuns(breakInfo) ? emptyTask : activeTask;
}

unsigned int ActivityTracker::getActiveTaskId()
{
    LockGuard state(stateLock);
    return activeTask.id;
}

LimitInfo ActivityTracker::getLimitInfo(const ptime& now)
{
    const bool tracking = isTracking();
    LockGuard state(stateLock);
    LimitInfo info = limitInfo;
    info.addUsed(sessionDuration(now, tracking));
    return info;
}

BreakInfo ActivityTracker::getBreakInfo()
{
    LockGuard state(stateLock);
    return breakInfo;
}

time_duration ActivityTracker::getProjectTrackedTime(const ptime& now)
{
    const bool tracking = isTracking();
    LockGuard state(stateLock);
    return activeProject.total_tracked + sessionDuration(now, tracking);
}

time_duration ActivityTracker::getTrackingElapsed(const ptime& now)
{
    if (!isTracking()) return seconds(0);
    LockGuard time(timeLock);
    return now - trackingStart;
}

ptime ActivityTracker::getTrackingStart()
{
    LockGuard time(timeLock);
    return trackingStart;
}

bool ActivityTracker::isTrackingOrIdle() { return isTracking() || idleSeconds.load() > 0; }

void ActivityTracker::notifyActiveProject()
{
    const ptime now = Clock::NowSeconds();
    ActiveProjectChanged.notify(getActiveProject(now), getActiveTask(), getLimitInfo(now), getBreakInfo());
}

void ActivityTracker::notifyLimitsAndProject()
{
    const ptime now = Clock::NowSeconds();
    ProjectLimitsChanged.notify(getActiveProject(now), getLimitInfo(now));
    notifyActiveProject();
}

void ActivityTracker::updateActiveTask(const Task& task)
{
    {
        LockGuard state(stateLock);
        activeTask = task;
    }
    notifyActiveProject();
}

void ActivityTracker::updateLimitInfo(const LimitInfo& info)
{
    {
        LockGuard state(stateLock);
        limitInfo = info;
    }
    notifyLimitsAndProject();
}

void ActivityTracker::updateBreakInfo(const BreakPolicy& policy)
{
    {
        LockGuard state(stateLock);
        if (breakInfo.break_id == policy.break_id) {
            BreakInfo changed = breakInfo;
            static_cast<BreakPolicy&>(changed) = policy; // its start and duration stay
            assignBreakInfo(changed);
        }
    }
    notifyLimitsAndProject();
}

void ActivityTracker::NotifyNotAllowedOnSlave()
{
    const std::string name = TrackingBackend::Instance().GetRemotePlatformName();
    std::string text = "Timer is running on ";
    if (name.empty())
        text += "another";
    else
        text += std::string(name.front() == 'i' || name.front() == 'A' ? "an " : "a ") + name;
    text += " app. Stop it on the other app first.";
    TrackingNotAllowedOnSlave.notify(text);
    LOG_INFO("User requested stop to SLAVE tracking session, dissallowed");
}

void ActivityTracker::NotifyIdle(const Project& project, const Task& task, const ptime& idleStart)
{
    IdleStarted.notify(idleStart, project, task);
}

void ActivityTracker::ScheduleSlotNotify(bool now)
{
    TrackingBackend& backend = TrackingBackend::Instance();
    if (now) {
        backend.notifyUploader();
        return;
    }
    const int interval = Configuration::Get<int>("activity.report_interval", 0);
    WorkScheduler::Definition definition = workDefinition;
    // The handle is dropped: the item runs once by itself and later calls neither cancel nor replace it.
    definition.work([] { TrackingBackend::Instance().notifyUploader(); })
        .delay(backend.getStaggerDelay(interval))
        .name("End of Slot Notify")
        .start();
}

void ActivityTracker::ScheduleCapture(std::function<void()> capture)
{
    workDefinition.work(std::move(capture)).name("capture");
    captureWork = workDefinition.start();
}

bool ActivityTracker::backendAvailable()
{
    if (!TrackingBackend::Exists()) return false;
    TrackingBackend& backend = TrackingBackend::Instance();
    return backend.IsStarted() && !backend.IsShuttingDown();
}

} // namespace Kestrion
