#include "tracker/ActivityTracker.h"

#include "core/Log.h"
#include "core/Notifications.h"
#include "model/Project.h"
#include "model/Task.h"
#include "model/TrackedActivity.h"
#include "platform/Platform.h"
#include "settings/Configuration.h"
#include "tracker/Metrics.h"
#include "tracker/SessionFeatures.h"
#include "tracker/TrackingBackend.h"

#include <mutex>
#include <string>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

ActivityTracker::ActivityTracker(WorkScheduler& scheduler) : workDefinition(scheduler)
{
    core::metrics::proxy_tracking_events();
}

ActivityTracker::~ActivityTracker() = default;

bool ActivityTracker::isTracking()
{
    const WorkScheduler::Work work = trackingWork;
    if (work.valid() && !work.finished() && !work.running())
        LOG_DEBUG("Double start condition averted");
    return work.valid() && !work.finished();
}

time_duration ActivityTracker::getTrackingElapsed(const ptime& now)
{
    if (!isTracking())
        return seconds(0);
    std::lock_guard time(timeLock);
    return now - trackingStart;
}

ptime ActivityTracker::getTrackingStart()
{
    std::lock_guard time(timeLock);
    return trackingStart;
}

bool ActivityTracker::isTrackingOrIdle()
{
    return isTracking() || idleSeconds.load() > 0;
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

void ActivityTracker::PushActivity(const TrackedActivity& block)
{
    {
        std::lock_guard time(timeLock);
        lastActivityEnd = block.start + seconds(block.reading.tracked);
    }
    TrackingBackend::Instance().RecordActivity(block);
}

bool ActivityTracker::backendAvailable()
{
    if (!TrackingBackend::Exists())
        return false;
    TrackingBackend& backend = TrackingBackend::Instance();
    return backend.IsStarted() && !backend.IsShuttingDown();
}

uint32_t ActivityTracker::sessionFeatureFlags()
{
    return SessionFeatures::platformFlags(Platform::Instance());
}

uint32_t ActivityTracker::requiredFeatureMask(uint32_t flags)
{
    return SessionFeatures::requiredFeatureMask(flags);
}

} // namespace Kestrion
