// The limit situation of a project at one moment: the duration periods that run, the window within which
// tracking is allowed, and when the situation next changes. The default value means no limit applies.
#pragma once
#include "model/LimitPeriod.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>

namespace Kestrion {

struct LimitInfo {
    LimitPeriod dailyPeriod;
    LimitPeriod weeklyPeriod;
    LimitPeriod windowPeriod;
    int32_t kind = 0; // window kind: 0 none, 1 daily, 2 shift
    boost::posix_time::ptime nextWindowStart;
    boost::posix_time::ptime nextLimitStart;
};

} // namespace Kestrion
