// One location fix.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Kestrion {

struct Location {
    boost::posix_time::ptime time; // not-a-date-time: no fix
    double latitude = 0;
    double longitude = 0;
    double accuracy = 0;
};

} // namespace Kestrion
