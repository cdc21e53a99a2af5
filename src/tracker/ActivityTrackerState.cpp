// The persisted trace of the running tracking: the keys of the store's key-value state and the blocks the
// running session has produced but not yet recorded.
#include "tracker/ActivityTracker.h"

#include "core/Log.h"
#include "core/TimeUtil.h"
#include "model/ActivitySummary.h"
#include "model/TrackedActivity.h"
#include "model/TrackingStateData.h"
#include "tracker/TrackingBackend.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>

namespace Kestrion {

using boost::posix_time::ptime;

namespace {

std::string timeText(const ptime& t) { return t.is_special() ? std::string() : Utility::FormatRFC3339(t, false); }

} // namespace

void ActivityTracker::saveTrackingSince(const ptime& since)
{
    const bool ends = since.is_special();
    StopMark stop;
    {
        LockGuard time(timeLock);
        stop = stopMark;
        if (ends && stop.found) stopMark = StopMark();
    }
    // A stop that has not ended keeps its mark: a crash before its end leaves a stop, which a restart completes.
    const bool completes = ends && stop.found;
    TrackingBackend::StateValues values{{"tracking_since", timeText(since)},
                                        {"tracking_stopped", completes ? std::string() : timeText(stop.at)}};
    // The trace ends: so does what another client's start made of it.
    if (ends) values.emplace_back(TakenOverStateKey, "");
    TrackingBackend& backend = TrackingBackend::Instance();
    // The restart completes a stop a crash cut short: the stop's report goes with the end of its trace, unless the
    // stop queued it before the crash (the newest report then tells of a stop at or after the mark).
    bool reported = !completes;
    if (!reported) {
        const std::vector<TrackingStateData> queued = backend.QueuedTrackingStates();
        reported = !queued.empty() && !queued.back().tracking && queued.back().occured_at >= stop.at;
    }
    const bool saved = reported
        ? backend.SetStatesKept(values, false)
        : backend.queueTrackingStateWith(TrackingStateData(false, 0, 0, NotificationSource::NONE, stop.at), values,
                                         false);
    if (!saved) LOG_ERROR("The start of the unrecorded time is not saved yet");
}

void ActivityTracker::saveTrackingStarted(const ptime& since)
{
    TrackingBackend::StateValues values{
        {"tracking_since", timeText(since)}, {"tracking_stopped", ""}, {TakenOverStateKey, ""}};
    {
        // One consistent copy: the backend's threads may change the selection meanwhile.
        LockGuard state(stateLock);
        values.emplace_back("last_project", std::to_string(activeProject.id));
        values.emplace_back("last_task", std::to_string(activeTask.id));
        const bool onBreak = breakInfo != BreakInfo();
        values.emplace_back("last_break", onBreak ? std::to_string(breakInfo.break_id) : std::string());
        values.emplace_back("last_break_start", onBreak ? timeText(breakInfo.break_start) : std::string());
    }
    {
        LockGuard time(timeLock);
        stopMark = StopMark();
    }
    // The start ends the idle spans whose prompt is out (noted with the start): saved with it.
    saveWithIdleSpans(std::move(values), false, "The start of the tracking is not saved yet");
}

void ActivityTracker::saveTrackingEnded(const ptime& since, const TrackingStateData& report)
{
    {
        LockGuard time(timeLock);
        stopMark = StopMark();
    }
    // With the idle span of an idle session that ended: its prompt is out, or it was discarded. The end's report
    // goes in the same step: a crash leaves the end saved, or the stop's mark with the report queued or not (a
    // restart then queues it).
    saveWithIdleSpans({{"tracking_since", timeText(since)}, {"tracking_stopped", ""}, {TakenOverStateKey, ""}}, true,
                      "The end of the tracking is not saved yet", &report);
}

void ActivityTracker::saveTrackingStopped(const ptime& at)
{
    {
        LockGuard time(timeLock);
        stopMark = {at, false};
    }
    // A stop goes ahead whatever the disk says: the store keeps a refused value and saves it later. On a full disk
    // the mark goes into the room kept for it, so that a crash before the stop's end leaves a stop.
    if (!TrackingBackend::Instance().SetStopStatesKept({{"tracking_stopped", timeText(at)}}))
        LOG_ERROR("The stop of the tracking is not saved yet");
}

bool ActivityTracker::loadTrackingStopped(ptime& at)
{
    at = ptime();
    const std::string text = TrackingBackend::Instance().GetState("tracking_stopped", "");
    if (!text.empty()) at = Utility::ParseRFC3339(text);
    return !at.is_not_a_date_time();
}

void ActivityTracker::noteUnendedStop(const ptime& at)
{
    LockGuard time(timeLock);
    stopMark = {at, true};
}

void ActivityTracker::notifyPendingActivity(const std::list<TrackedActivity>& blocks, const TrackedActivity& running,
                                            const ptime& now)
{
    std::list<TrackedActivity> pending = blocks;
    if (!running.start.is_not_a_date_time()) {
        TrackedActivity cut = running;
        // A clock that went back gives an empty block rather than a wrapped length.
        const long long elapsed =
            std::clamp<long long>((now - running.start).total_seconds(), 0, std::numeric_limits<uint16_t>::max());
        cut.adjustTracked(static_cast<uint16_t>(elapsed));
        pending.push_back(std::move(cut));
    }
    TrackingBackend::Instance().SaveTrackingState(pending);
}

} // namespace Kestrion
