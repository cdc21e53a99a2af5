// The mirror of another client's tracking: the time that client has tracked since the last roll is counted
// into the cached totals and limits. Nothing is queued for upload; the other client records its own time.
#include "tracker/ActivityTracker.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/TimeUtil.h"
#include "model/ActivityData.h"
#include "model/OperationStatus.h"
#include "model/RemoteTrackingState.h"
#include "model/RemoteTrackingTimes.h"
#include "tracker/LogTime.h"
#include "tracker/TrackingBackend.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <mutex>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;

void ActivityTracker::ApplyRemoteTrackingState(const RemoteTrackingState& state)
{
    if (!isTracking() || trackingSource() != NotificationSource::SLAVE) return;
    const ptime now = Clock::Now();
    if (state.last_stops_at.is_not_a_date_time()) return;
    if (state.last_stops_at.is_special() || state.last_stops_at > now + remoteClockTolerance()) {
        LOG_ERROR("Remote tracking state ignored: its last stop " << logTime(state.last_stops_at)
                                                                  << " lies in the future");
        return;
    }
    // The other client's clock may run a little ahead: never rolled past the present.
    const ptime stopsAt = std::min(state.last_stops_at, now);
    {
        LockGuard time(timeLock);
        if (mirroredReport.is_special() || stopsAt > mirroredReport) mirroredReport = stopsAt;
    }
    countMirrored(getActiveProjectId(), getActiveTaskId(), stopsAt, "Rolling Slave Activity S:");
}

void ActivityTracker::countMirrored(unsigned int projectId, unsigned int taskId, const ptime& until,
                                    const char* line)
{
    ptime from;
    long long total = 0;
    {
        // The span is taken at once: a roll and the mirror's stop never count the same seconds.
        LockGuard time(timeLock);
        from = lastActivityEnd;
        if (from.is_special() || until.is_special() || until <= from) return;
        total = (until - from).total_seconds();
        if (total <= 0) return;
        lastActivityEnd = from + seconds(total);
    }
    TrackingBackend& backend = TrackingBackend::Instance();
    // A block counts its seconds in 16 bits: a longer gap is counted as several blocks.
    constexpr long long maxBlock = std::numeric_limits<uint16_t>::max();
    if (total > maxBlock)
        LOG_INFO("Rolling " << total << " seconds of slave activity in " << (total + maxBlock - 1) / maxBlock
                            << " blocks");
    // The mirrored seconds are the other client's: no block of this client records them.
    settleSpan(from, from + seconds(total));
    for (long long left = total; left > 0;) {
        const auto n = static_cast<uint16_t>(std::min(left, maxBlock));
        ActivityData block(projectId, taskId, from, Activity::Reading());
        block.reading.tracked = n;
        LOG_DEBUG(line << logTime(from) << " T: " << n);
        from += seconds(n);
        left -= n;
        backend.ApplyActivity(block, OperationStatus::Recorded);
        backend.ApplyActivity(block, OperationStatus::Accepted);
    }
}

ptime ActivityTracker::countedUntil()
{
    const std::string text = TrackingBackend::Instance().GetState(CountedUntilStateKey, "");
    const ptime until = text.empty() ? ptime() : Utility::ParseRFC3339(text);
    return !until.is_special() && until <= Clock::Now() ? until : ptime();
}

} // namespace Kestrion
