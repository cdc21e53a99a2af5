// The automatic start/stop window that governs a tracking session.
#pragma once
#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>

namespace core::tracker {

struct AutomaticWindow {
    int32_t kind = 0; // 0 none, 1 shift rule, 2 days rule, 3 activity rule
    boost::posix_time::ptime start;
    boost::posix_time::ptime end;
};

} // namespace core::tracker
