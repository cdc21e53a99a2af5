// What the two older single loops share: the activity interval they run on and the log line of the failure
// that ends them.
#pragma once
#include <exception>

namespace Kestrion::loops {

// The setting "activity.report_interval"; a value below a minute, which would give no slots, is logged and
// replaced by the setting's default of 600 seconds.
int activityInterval();

// ERROR "Exception occurred, ignoring : type: <type> what: <message>" with the exception attached, or
// "Exception occurred, ignoring" for anything that is not a std::exception (null).
void logLoopFailure(const std::exception* failure);

} // namespace Kestrion::loops
