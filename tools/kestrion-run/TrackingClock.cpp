#include "TrackingClock.h"

#include "core/Clock.h"
#include "tracker/Backend.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>

using boost::posix_time::ptime;
using boost::posix_time::time_duration;

time_duration TrackingClock::sample(Kestrion::Backend& backend)
{
    const ptime start = backend.IsTracking() ? backend.GetTrackingStart() : ptime();
    const auto now = std::chrono::steady_clock::now();
    const ptime wall = Kestrion::Clock::Now();
    moved_ = time_duration(0, 0, 0);
    if (start.is_special()) {
        start_ = ptime();
        return time_duration(0, 0, 0);
    }
    if (start != start_) {
        start_ = start;
        const time_duration since = std::max(wall - start, time_duration(0, 0, 0));
        anchor_ = now - std::chrono::microseconds(since.total_microseconds());
    }
    const time_duration ran = boost::posix_time::microseconds(
        std::chrono::duration_cast<std::chrono::microseconds>(now - anchor_).count());
    moved_ = (wall - start) - ran;
    return ran;
}
