// The running work break: its policy, start and duration. The default value means no break.
#pragma once
#include "model/BreakPolicy.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Kestrion {

struct BreakInfo : BreakPolicy {
    boost::posix_time::ptime break_start;
    boost::posix_time::time_duration break_duration;
};

inline bool operator==(const BreakInfo& a, const BreakInfo& b) { return a.break_id == b.break_id; }
inline bool operator!=(const BreakInfo& a, const BreakInfo& b) { return !(a == b); }

} // namespace Kestrion
