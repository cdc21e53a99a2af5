// The persisted trace of the running tracking: the keys of the store's key-value state and the blocks the
// running session has produced but not yet recorded.
#include "tracker/ActivityTracker.h"

#include "core/Log.h"
#include "core/TimeUtil.h"
#include "model/ActivitySummary.h"
#include "model/TrackedActivity.h"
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
    TrackingBackend::StateValues values{{"tracking_since", timeText(since)}, {"tracking_stopped", ""}};
    // The trace ends: so does what another client's start made of it.
    if (since.is_special()) values.emplace_back(TakenOverStateKey, "");
    if (!TrackingBackend::Instance().SetStatesKept(values, false))
        LOG_ERROR("The start of the unrecorded time is not saved yet");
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
    // The start ends the idle spans whose prompt is out (noted with the start): saved with it.
    saveWithIdleSpans(std::move(values), false, "The start of the tracking is not saved yet");
}

void ActivityTracker::saveTrackingEnded(const ptime& since)
{
    // With the idle span of an idle session that ended: its prompt is out, or it was discarded.
    saveWithIdleSpans({{"tracking_since", timeText(since)}, {"tracking_stopped", ""}, {TakenOverStateKey, ""}}, true,
                      "The end of the tracking is not saved yet");
}

void ActivityTracker::saveTrackingStopped(const ptime& at)
{
    // A stop goes ahead whatever the disk says: the store keeps a refused value and saves it later.
    if (!TrackingBackend::Instance().SetStateKept("tracking_stopped", timeText(at)))
        LOG_ERROR("The stop of the tracking is not saved yet");
}

bool ActivityTracker::loadTrackingStopped(ptime& at)
{
    at = ptime();
    const std::string text = TrackingBackend::Instance().GetState("tracking_stopped", "");
    if (!text.empty()) at = Utility::ParseRFC3339(text);
    return !at.is_not_a_date_time();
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
