// What the two older single loops share: the activity interval they run on, the log line of the failure that
// ends them, and the frame of one tracking (its source, its protected steps, its own stop and its audit name).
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
// The whole second of a reading of the clock: the tracking's labels are whole seconds.
boost::posix_time::ptime wholeSecond(const boost::posix_time::ptime& reading);

// The shortest span between two readings of a running tracking that had no tick: the machine asleep, the process
// stopped, the clock set forward. It begins where the tracking's latest work ended (latestSeen): a tick held up by
// its own saves is no such span. A shorter one is a tick late on a loaded machine, and tracked time. A minute, the
// shortest idle threshold: no tick for as long as idle detection takes at least to find the user away. Where idle
// detection applies such a span goes to the idle rule, and a break lasts its time whatever the ticks; elsewhere it
// is no tracked time: the running block ends at the latest second seen, the span is announced as discarded, and the
// tracking goes on from the clock.
inline const boost::posix_time::time_duration ShortestUntrackedGap = boost::posix_time::seconds(60);
// The longest span between two readings that the idle rule and a break take as their time. A longer span is no
// tracked time whatever applies (a clock set right, months ahead), as above.
inline const boost::posix_time::time_duration LongestTrackedGap = boost::posix_time::hours(24);
// The latest second a running tracking has seen: its latest tick's, or, when later, the second at which its own work
// since ended (workEnd: ActivityTracker::trackingWorkEnd). A save the disk holds, or a lock held over one, may hold a
// tick or the start for minutes; the agent ran meanwhile, so that time is tracked, and a span without a tick begins
// where the work ended.
boost::posix_time::ptime latestSeen(const boost::posix_time::ptime& latest, const boost::posix_time::ptime& workEnd);
// INFO text of such a span, from the latest reading to where the tracking goes on.
std::string untrackedGapText(const boost::posix_time::ptime& latest, const boost::posix_time::ptime& from);

// ERROR "Exception occurred, ignoring : type: <type> what: <message>" with the exception attached, or
// "Exception occurred, ignoring" for anything that is not a std::exception (null).
void logLoopFailure(const std::exception* failure);

} // namespace loops

// The base of each older loop: the tracker it runs for, the source that started it, and the tracked project
// and task that its audit lines name.
class TrackingLoopSupport {
protected:
    TrackingLoopSupport(ActivityTracker& tracker, NotificationSource source) : tracker(tracker), source(source) {}
    virtual ~TrackingLoopSupport() = default;
    TrackingLoopSupport(const TrackingLoopSupport&) = delete;
    TrackingLoopSupport& operator=(const TrackingLoopSupport&) = delete;

    // The first step, on the tracking's second call: takes the loop's source as the tracking's (unless a stop
    // was asked already, which keeps its reason) and TRACE "Entering protected block", then runs the part.
    bool beginTracking(const std::function<bool()>& part);
    // One step of the loop's protected block: runs the part; when it answers that the tracking ends, the end
    // steps follow with TRACE "Leaving block". Whatever they throw is logged and followed by failed (may be
    // empty), which must not throw. An ending step closes with DEBUG "Tracking Thread Exit". True once ended.
    bool protectedStep(const std::function<bool()>& part);
    // Ends the tracking from inside its tick: the reason, then the stop, which is the tracking's next task.
    void selfInterrupt(NotificationSource reason);
    // A stop was asked inside the running tick (the rest of the iteration is skipped).
    bool stopAsked() const;
    // The loop's end steps and its failure handling.
    virtual void endSteps() = 0;
    virtual void failed() {}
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
