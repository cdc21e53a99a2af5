#include "TrackingClock.h"

#include "core/Clock.h"
#include "model/NotificationSource.h"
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
    // The anchor stays meanwhile: a return from idle time ends the tracking a moment before it starts it again.
    if (start.is_special()) return time_duration(0, 0, 0);
    const bool goesOn = !start_.is_special() && (start == start_ ||
                                                 backend.GetTrackingSource() == Kestrion::NotificationSource::IDLE);
    if (!goesOn) {
        anchorLabel_ = start;
        const time_duration since = std::max(wall - start, time_duration(0, 0, 0));
        anchor_ = now - std::chrono::microseconds(since.total_microseconds());
    }
    start_ = start;
    const time_duration ran = boost::posix_time::microseconds(
        std::chrono::duration_cast<std::chrono::microseconds>(now - anchor_).count());
    moved_ = (wall - anchorLabel_) - ran;
    return ran;
}
