// What the two older single loops share: the activity interval they run on and the log line of the failure
// that ends them.
#pragma once
#include <exception>
#include <functional>

namespace Kestrion::loops {

// The setting "activity.report_interval"; a value below a minute, which would give no slots, is logged and
// replaced by the setting's default of 600 seconds.
int activityInterval();

// ERROR "Exception occurred, ignoring : type: <type> what: <message>" with the exception attached, or
// "Exception occurred, ignoring" for anything that is not a std::exception (null).
void logLoopFailure(const std::exception* failure);

// Runs the body as the loop's one protected block, from TRACE "Entering protected block" to "Leaving block",
// then DEBUG "Tracking Thread Exit". Whatever the body throws is logged and followed by failed (may be empty),
// which must not throw.
void runProtected(const std::function<void()>& body, const std::function<void()>& failed);

} // namespace Kestrion::loops
