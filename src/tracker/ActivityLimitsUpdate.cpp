#include "tracker/ActivityLimitsUpdate.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "model/LimitInfo.h"
#include "tracker/TrackingBackend.h"

namespace Kestrion {

using boost::posix_time::ptime;

ActivityLimitsUpdate::ActivityLimitsUpdate()
{
    subscriptions.push_back(TrackingStateChanged.subscribe(
        [this](bool tracking, const Project&, const Task&, const LimitInfo& info, const BreakInfo&,
               NotificationSource) { onLimitsChanged(info, tracking, Clock::NowSeconds()); }));
    subscriptions.push_back(
        ActiveProjectChanged.subscribe([this](const Project&, const Task&, const LimitInfo& info, const BreakInfo&) {
            onLimitsChanged(info, isTracking(), Clock::NowSeconds());
        }));
}

ActivityLimitsUpdate::~ActivityLimitsUpdate()
{
    stopWork();
    for (auto& unsubscribe : subscriptions) unsubscribe();
    subscriptions.clear();
    stopWork(); // a check armed by a delivery that ran while the subscriptions went
}

void ActivityLimitsUpdate::onLimitsChanged(const LimitInfo& info, bool trackingNow, const ptime& now)
{
    {
        LockGuard lock(mutex_);
        tracking = trackingNow;
    }
    if (trackingNow)
        release(takeWork(), false);
    else
        startWork(info.nextChange(), now);
}

void ActivityLimitsUpdate::startWork(const ptime& at, const ptime& now)
{
    WorkScheduler::Work previous;
    {
        LockGuard lock(mutex_);
        if (at == scheduledAt) return;
        previous = work;
        work = WorkScheduler::Work();
        scheduledAt = at;
    }
    release(previous, false);
    if (at.is_not_a_date_time()) return;

    WorkScheduler::Work scheduled = TrackingBackend::Instance().ScheduleLoginWork(
        at - now, [] { TrackingBackend::Instance().UpdateCurrentLimits(Clock::NowSeconds()); }, "LimitsCheck");
    if (!scheduled.valid()) {
        LOG_DEBUG("LimitsCheck was not scheduled");
        return;
    }
    {
        LockGuard lock(mutex_);
        if (scheduledAt == at && !work.valid()) {
            work = scheduled;
            return;
        }
    }
    release(scheduled, false); // another moment was asked for meanwhile
}

WorkScheduler::Work ActivityLimitsUpdate::takeWork()
{
    LockGuard lock(mutex_);
    WorkScheduler::Work taken = work;
    if (taken.valid()) {
        work = WorkScheduler::Work();
        scheduledAt = ptime();
    }
    return taken;
}

void ActivityLimitsUpdate::stopWork() { release(takeWork(), true); }

void ActivityLimitsUpdate::release(const WorkScheduler::Work& work, bool wait)
{
    if (!work.valid()) return;
    work.interrupt();
    if (wait) work.join(); // returns at once on the item's own thread
}

ptime ActivityLimitsUpdate::scheduledTime()
{
    LockGuard lock(mutex_);
    return scheduledAt;
}

bool ActivityLimitsUpdate::isTracking()
{
    LockGuard lock(mutex_);
    return tracking;
}

} // namespace Kestrion
