// What times another client's tracking state may carry: its clock may run a little ahead of this one's, but a
// start after its last stop, or a time far from now, is a malformed state. And how long its tracking counts as
// running after its last report.
#pragma once
#include "model/RemoteTrackingState.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Kestrion {

// The state key of the moment up to which the cached totals have counted time recorded or mirrored here: a mirror,
// after a restart too, starts behind it.
constexpr const char* CountedUntilStateKey = "counted_until";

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

// A client reports its tracking once a report interval; after this many intervals without a report its tracking
// is taken to have ended (a client that died while it tracked).
constexpr int RemoteReportsMissedWhenStale = 3;
// A mirror counts at most this many intervals past the other client's last report: the time it has tracked but
// not yet reported when its reports come on time. Anything longer is the other client's to report.
constexpr int MirrorGraceReports = 1;

// The length of a report interval setting; one under a minute counts as the default ten minutes.
inline boost::posix_time::time_duration remoteReportInterval(int interval)
{
    return boost::posix_time::seconds(interval >= 60 ? interval : 600);
}

inline boost::posix_time::time_duration mirrorGrace(int interval)
{
    return remoteReportInterval(interval) * MirrorGraceReports;
}

// The other client's last report: its last stop, else its start; not-a-date-time when it has neither.
inline boost::posix_time::ptime lastRemoteReport(const RemoteTrackingState& state)
{
    return state.last_stops_at.is_special() ? state.started_at : state.last_stops_at;
}

// The report at lastReport is recent enough for a running tracking. A report not set is not judged.
inline bool isLiveReport(const boost::posix_time::ptime& lastReport, const boost::posix_time::ptime& now, int interval)
{
    return lastReport.is_special() || now - lastReport <= remoteReportInterval(interval) * RemoteReportsMissedWhenStale;
}

} // namespace Kestrion
