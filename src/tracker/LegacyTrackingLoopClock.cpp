// The legacy loop's steps of the clock between two iterations: one back behind the latest second seen, and a span
// without an iteration that is no tracked time. Either way what was tracked up to the latest second is pushed and
// the tracking goes on from the clock.
#include "tracker/LegacyTrackingLoop.h"

#include "core/Log.h"
#include "tracker/ActivityTracker.h"
#include "tracker/LogTime.h"
#include "tracker/TrackingBackend.h"

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

LegacyTrackingLoop::Step LegacyTrackingLoop::clockSetBack()
{
    LOG_INFO("The clock was set back from " << logTime(latest) << " to " << logTime(now) << " while tracking");
    return goOnFrom(true);
}

LegacyTrackingLoop::Step LegacyTrackingLoop::clockSetForward()
{
    LOG_INFO(loops::untrackedGapText(latest, now - seconds(1)));
    return goOnFrom(false);
}

LegacyTrackingLoop::Step LegacyTrackingLoop::goOnFrom(bool newPass)
{
    // The second since the latest iteration (they come a second apart) is the one before now on the clock.
    const ptime from = now - seconds(1);
    if (idle) {
        // After a span without an iteration the idle time goes on: the prompt asks about it from its start, and the
        // span, announced below, is left out of what a keep records. After a step back the idle time up to the
        // latest second cannot join the time from `from` in one span: it is announced as discarded, and the idle
        // time the prompt asks about begins at `from`.
        if (newPass) {
            discardIdleTime(latest);
            lastInput = from - seconds(1);
        }
    } else {
        pushPending();
        TrackedActivity block = buildBlock();
        clearAccumulator();
        time_duration cut = seconds(0);
        NotificationSource reason = NotificationSource::LIMIT;
        const ptime end = latest > slotStart
            ? cutSlot(slotStart, latest, TrackingBackend::Instance().GetLimitInfo(project, slotStart), cut, reason)
            : slotStart;
        block.adjustTracked(blockSeconds(end - slotStart));
        if (block.reading.tracked != 0) tracker.PushActivity(block);
        if (end < latest) {
            // What the limits cut is not recorded, nor the seconds since the latest iteration.
            if (newPass) {
                if (reason == NotificationSource::LIMIT) tracker.discardSpan(end, latest, NotificationSource::LIMIT);
                // The second since the latest iteration is the new pass's.
                tracker.noteClockSetBack(from, ptime());
                if (reason == NotificationSource::LIMIT) tracker.discardSpan(from, now, NotificationSource::LIMIT);
            } else if (reason == NotificationSource::LIMIT) {
                tracker.discardSpan(end, now, NotificationSource::LIMIT);
            }
            tracker.trackingSource_ = reason;
            return Step::Leave;
        }
        lastInput = from; // the tracking goes on from `from` as a new start does
    }
    // A step forward: its seconds are no tracked time.
    if (!newPass) tracker.discardSpan(latest, from, NotificationSource::IDLE);
    ActivityTracker::CalculateActivitySlot(from, interval, slotStart, slotEnd, true);
    if (frequency != 0)
        ActivityTracker::CalculateScreenSlot(from, interval, static_cast<int>(frequency), screenSlot, screenDue);
    if (!start.is_special()) start = from;
    latest = now;
    if (newPass)
        tracker.noteClockSetBack(from, idle ? ptime() : slotStart);
    else
        tracker.noteClockSetForward(from, idle ? ptime() : slotStart);
    if (!idle)
        tracker.saveTrackingSince(slotStart);
    else if (newPass)
        tracker.saveTrackingIdle(lastInput + seconds(1));
    lastPendingReport = t;
    tracker.notifyPendingActivity(pending, idle ? TrackedActivity() : buildBlock(), now);
    tracker.ScheduleSlotNotify(false);
    return Step::Sleep;
}

} // namespace Kestrion
