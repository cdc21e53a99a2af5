// What the two older single loops share: the activity interval they run on, the log line of the failure that
// ends them, and the frame of one tracking (its source, its protected block, its own stop and its audit name).
#pragma once
#include "model/LimitInfo.h"
#include "model/NotificationSource.h"
#include "model/Project.h"
#include "model/Task.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <exception>
#include <functional>
#include <string>

namespace Kestrion {

class ActivityTracker;

namespace loops {

// The setting "activity.report_interval"; a value below a minute, which would give no slots, is logged and
// replaced by the setting's default of 600 seconds.
int activityInterval();

// ERROR "Exception occurred, ignoring : type: <type> what: <message>" with the exception attached, or
// "Exception occurred, ignoring" for anything that is not a std::exception (null).
void logLoopFailure(const std::exception* failure);

} // namespace loops

// The base of each older loop: the tracker it runs for, the source that started it, and the tracked project
// and task that its audit lines name.
class TrackingLoopSupport {
protected:
    TrackingLoopSupport(ActivityTracker& tracker, NotificationSource source) : tracker(tracker), source(source) {}

    // Takes the loop's source as the tracking's (unless a stop came before the work item ran, which keeps its
    // reason), then runs the body as the loop's one protected block, from TRACE "Entering protected block" to
    // "Leaving block", then DEBUG "Tracking Thread Exit". Whatever the body throws is logged and followed by
    // failed (may be empty), which must not throw.
    void runTracking(const std::function<void()>& body, const std::function<void()>& failed);
    // Ends the tracking from the loop's own thread: the reason, then the interruption of its work item.
    void selfInterrupt(NotificationSource reason);
    // "[name:task]"
    std::string shown() const;
    // The end of the project's slot from start to end once the automatic start/stop rules and, while the tracking
    // has a limit, the limits have cut it. What they cut is added to cut; reason becomes AUTO_START_STOP when
    // the rules cut or moved the end, then LIMIT when the limits cut.
    boost::posix_time::ptime cutSlot(const boost::posix_time::ptime& start, const boost::posix_time::ptime& end,
                                     const LimitInfo& limit, boost::posix_time::time_duration& cut,
                                     NotificationSource& reason);

    ActivityTracker& tracker;
    const NotificationSource source;
    Project project;
    Task task;
};

} // namespace Kestrion
