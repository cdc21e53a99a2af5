// The loop of a mirrored tracking (slave mode): another client of the user tracks, and this client follows it
// without recording anything of its own. It announces the tracking, keeps the project's limit information current
// once a second, ends the tracking when a limit or the automatic start/stop schedule says so or when the other
// client has stopped reporting, and when it is stopped counts the other client's time since the last mirrored
// update into the backend's cached totals.
//
// It runs only on the tracker's sequence, one iteration a tick; a stop is a task between two of them.
#pragma once
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "model/NotificationSource.h"
#include "model/Project.h"
#include "model/Task.h"
#include "tracker/TrackingLoopSupport.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace Kestrion {

class ActivityTracker;

class SlaveTrackingLoop : TrackingLoopSupport {
public:
    SlaveTrackingLoop(ActivityTracker& tracker, NotificationSource source, const boost::posix_time::ptime& start,
                      const boost::posix_time::ptime& recordedUntil);

    // The steps of the mirrored tracking, each true once it has ended; none lets an exception out. A failure ends
    // the tracking without a stop: no notification and no audit line. An iteration works with the reading of the
    // clock of the tick that runs it.
    bool begin(const boost::posix_time::ptime& reading);
    bool step(const boost::posix_time::ptime& reading);
    // Ends the mirror where the stop was asked (`at`).
    void stop(const boost::posix_time::ptime& at);

private:
    void setUp();
    // One iteration; false when a slot was cut (the tracking ends).
    bool iteration(const boost::posix_time::ptime& reading);
    // Rolls the slots that ended; false when a limit or the schedule cut one (the reason is then stored).
    bool rollSlots(const boost::posix_time::ptime& t, const boost::posix_time::ptime& now);
    // Counts the other client's time since the last counted moment, up to its last report and the grace.
    void stopByInterruption(const boost::posix_time::ptime& at);
    // The mirrored client's last report (moved on by ApplyRemoteTrackingState).
    boost::posix_time::ptime lastReport() const;
    void endSteps() override;

    const boost::posix_time::ptime start;
    const boost::posix_time::ptime recordedUntil;

    LimitInfo limit;
    BreakInfo breakInfo;
    int interval = 600;
    boost::posix_time::ptime slotStart, slotEnd;
};

} // namespace Kestrion
