#include "tracker/SlaveTrackingLoop.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "model/RemoteTrackingTimes.h"
#include "platform/Platform.h"
#include "tracker/ActivityTracker.h"
#include "tracker/LogTime.h"
#include "tracker/TrackingBackend.h"
#include "tracker/TrackingLoopSupport.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <mutex>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

SlaveTrackingLoop::SlaveTrackingLoop(ActivityTracker& tracker, NotificationSource source, const ptime& start,
                                     const ptime& recordedUntil)
    : TrackingLoopSupport(tracker, source), start(start), recordedUntil(recordedUntil)
{}

bool SlaveTrackingLoop::begin(const ptime& reading)
{
    return beginTracking([this, reading] {
        setUp();
        return !iteration(reading);
    });
}

bool SlaveTrackingLoop::step(const ptime& reading)
{
    return protectedStep([this, reading] { return !iteration(reading); });
}

void SlaveTrackingLoop::stop()
{
    protectedStep([this] {
        stopByInterruption();
        return true;
    });
}

void SlaveTrackingLoop::setUp()
{
    LOG_DEBUG("Slave Tracking Thread Start: " << Utility::FormatRFC3339(start, false));
    const ptime reported =
        !recordedUntil.is_special() && !start.is_special() && recordedUntil >= start ? recordedUntil : start;
    const ptime saved = tracker.countedUntil();
    ptime countsFrom;
    {
        LockGuard time(tracker.timeLock);
        tracker.trackingStart = start;
        tracker.mirroredReport = reported;
        // Time counted here already (by an earlier mirror or any tracking since, before a restart too) is not
        // counted again, as a start does not reach back behind the last recorded block.
        ptime counted = tracker.lastActivityEnd;
        if (!saved.is_special() && (counted.is_special() || saved > counted)) counted = saved;
        tracker.lastActivityEnd =
            !counted.is_special() && (reported.is_special() || counted > reported) ? counted : reported;
        countsFrom = tracker.lastActivityEnd;
    }
    // The other client's time up to where this mirror counts from is its own too, as far as this clock has lived it:
    // a count of a run of the clock before a step back may lie ahead of it.
    const ptime now = Clock::NowSeconds();
    tracker.settleSpan(start, std::min(countsFrom, now));
    project = tracker.getActiveProject(now);
    task = tracker.getActiveTask();
    limit = tracker.getLimitInfo(now);
    breakInfo = tracker.getBreakInfo();
    interval = loops::activityInterval();
    ActivityTracker::CalculateActivitySlot(now, interval, slotStart, slotEnd, true);
    TrackingStateChanged.notify(true, project, task, limit, breakInfo, source);
    LOG_AUDIT("(START_SLAVE) "
              << "Tracking Started: " << shown() << " by [" << to_string(source) << "]");
}

bool SlaveTrackingLoop::iteration(const ptime& reading)
{
    const ptime t = reading;
    const ptime now(t.date(), seconds(t.time_of_day().total_seconds()));
    project = tracker.getActiveProject(now);
    limit = tracker.getLimitInfo(now);
    ProjectLimitsChanged.notify(project, limit);
    TrackingUpdated.notify(project, task, limit, breakInfo, 0u);

    if (!rollSlots(t, now)) return false;
    if (limit != LimitInfo() && limit.remaining(t) <= seconds(0)) selfInterrupt(NotificationSource::LIMIT);
    if (const ptime reported = lastReport(); !isLiveReport(reported, now, interval)) {
        LOG_INFO("Mirrored tracking ends: the other client has not reported since " << logTime(reported));
        selfInterrupt(NotificationSource::SLAVE);
    }
    if (slotStart < t) {
        time_duration discarded = seconds(0);
        bool adjusted = false;
        tracker.AdjustForAutoStopLimits(project.id, slotStart, t, discarded, &adjusted);
        if (adjusted) selfInterrupt(NotificationSource::AUTO_START_STOP);
    }
    return true;
}

bool SlaveTrackingLoop::rollSlots(const ptime& t, const ptime& now)
{
    time_duration cut = seconds(0);
    NotificationSource reason = NotificationSource::LIMIT;
    while (t >= slotEnd) {
        const ptime end = cutSlot(slotStart, slotEnd, limit, cut, reason);
        if (end != slotEnd || reason == NotificationSource::AUTO_START_STOP) break;
        // The next slot starts where this one ended (see the legacy loop).
        const ptime previousEnd = slotEnd;
        ActivityTracker::CalculateActivitySlot(previousEnd, interval, slotStart, slotEnd, false);
        slotStart = previousEnd;
        if (t < slotEnd) {
            tracker.updateLimitInfo(TrackingBackend::Instance().GetLimitInfo(project, slotStart));
            limit = tracker.getLimitInfo(now);
        }
    }
    if (cut <= seconds(0) && reason != NotificationSource::AUTO_START_STOP) return true;
    tracker.trackingSource_ = reason;
    return false;
}

void SlaveTrackingLoop::stopByInterruption()
{
    boost::this_thread::disable_interruption uninterrupted;
    LOG_DEBUG("Slave Tracking Thread Interrupted");
    ptime stopTime = Clock::NowSeconds();
    {
        LockGuard time(tracker.timeLock);
        // Beyond its last report the other client's time is its own to report; it may have died while tracking.
        if (!tracker.mirroredReport.is_special())
            stopTime = std::min(stopTime, tracker.mirroredReport + mirrorGrace(interval));
    }
    tracker.countMirrored(project.id, task.id, stopTime, "Final Slave Activity S:");
}

ptime SlaveTrackingLoop::lastReport() const
{
    Kestrion::LockGuard time(tracker.timeLock);
    return tracker.mirroredReport;
}

void SlaveTrackingLoop::endSteps()
{
    boost::this_thread::disable_interruption uninterrupted;
    TrackingBackend& backend = TrackingBackend::Instance();
    backend.refreshLimits();
    const auto [refreshed, refreshedLimits] = tracker.reloadSelection();
    const NotificationSource reason = tracker.trackingSource_.load();
    TrackingStateChanged.notify(false, refreshed, task, refreshedLimits, breakInfo, reason);
    LOG_AUDIT("(STOP_SLAVE) "
              << "Tracking Stopped: " << shown() << " by [" << to_string(reason) << "]");
}

} // namespace Kestrion
