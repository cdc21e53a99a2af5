// One location fix.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Kestrion {

struct Location {
    boost::posix_time::ptime time; // not-a-date-time: no fix
    float latitude = 0; // degrees
    float longitude = 0; // degrees
    float accuracy = 0;

    // A real time, or any coordinate or the accuracy not 0.
    bool isSet() const { return !time.is_special() || latitude != 0 || longitude != 0 || accuracy != 0; }
};

} // namespace Kestrion
