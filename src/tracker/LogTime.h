// Times in the tracking engine's log lines: "%Y-%m-%d %H:%M:%SZ".
#pragma once
#include "core/TimeUtil.h"

#include <string>

namespace Kestrion {

inline std::string logTime(const boost::posix_time::ptime& t) { return ::Utility::FormatTime(t, "%Y-%m-%d %H:%M:%SZ"); }

} // namespace Kestrion
