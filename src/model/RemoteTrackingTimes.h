// What times another client's tracking state may carry: its clock may run a little ahead of this one's, but a
// start after its last stop, or a time far from now, is a malformed state.
#pragma once
#include "model/RemoteTrackingState.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Kestrion {

// How far the other client's clock may run ahead of this one's.
inline boost::posix_time::time_duration remoteClockTolerance() { return boost::posix_time::minutes(15); }

// A start at or before the last stop, neither more than two days before now nor later than now by more than
// the clock tolerance. Times not set are not judged.
inline bool hasPlausibleTimes(const RemoteTrackingState& state, const boost::posix_time::ptime& now)
{
    const auto plausible = [&now](const boost::posix_time::ptime& t) {
        return t.is_not_a_date_time() ||
            (!t.is_special() && t >= now - boost::posix_time::hours(48) && t <= now + remoteClockTolerance());
    };
    const boost::posix_time::ptime& start = state.started_at;
    const boost::posix_time::ptime& stop = state.last_stops_at;
    if (!start.is_special() && !stop.is_special() && start > stop) return false;
    return plausible(start) && plausible(stop);
}

} // namespace Kestrion
