// A pair (start, stop) of UTC times; it contains t when start <= t < stop.
#pragma once
#include <boost/date_time/posix_time/ptime.hpp>

namespace Kestrion {

struct TimeWindow {
    boost::posix_time::ptime start;
    boost::posix_time::ptime stop;

    // Neither end is not-a-date-time or an infinity.
    bool isSet() const { return !start.is_special() && !stop.is_special(); }
    bool contains(const boost::posix_time::ptime& t) const { return isSet() && start <= t && t < stop; }

    bool operator==(const TimeWindow& other) const { return start == other.start && stop == other.stop; }
};

} // namespace Kestrion
