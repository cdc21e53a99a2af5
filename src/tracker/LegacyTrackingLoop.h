// The older single tracking loop, run for organisations without "new_tracking_loop": one tracking from its start
// to its end, one iteration a tick on the tracker's sequence. It counts input, records the foreground
// application and URL, cuts blocks at slot boundaries, takes screenshots, detects idle time and applies limits,
// consents, the timesheet lock, allowed clients and the automatic start/stop rules inline, and holds each closed
// block back until a second with input (or until idle is detected).
//
// It runs only on the tracker's sequence; other threads reach it through the tracker's trackingSource and the
// stop, a task of that sequence between two iterations. It never holds a tracker lock while it calls the
// backend, emits a notification or logs.
#pragma once
#include "model/Activity.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "model/NotificationSource.h"
#include "model/Project.h"
#include "model/Task.h"
#include "model/TrackedActivity.h"
#include "tracker/AutomaticWindow.h"
#include "tracker/TrackingLoopSupport.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <list>

namespace Kestrion {

class ActivityTracker;
class LocationController;
class Platform;

class LegacyTrackingLoop : TrackingLoopSupport {
public:
    LegacyTrackingLoop(ActivityTracker& tracker, NotificationSource source, const boost::posix_time::ptime& start);

    // The steps of the tracking, each true once it has ended; none lets an exception out. begin sets up and runs
    // the first iteration, step one more, each with the reading of the clock of the tick that runs it (the tick's
    // seconds are the loop's); stop ends the tracking between two of them.
    bool begin(const boost::posix_time::ptime& reading);
    bool step(const boost::posix_time::ptime& reading);
    // Ends the tracking where the stop was asked (`at`), or at the latest second seen when later.
    void stop(const boost::posix_time::ptime& at);

private:
    enum class Step { Sleep, Leave };

    void setUp(const boost::posix_time::ptime& reading);
    Step iteration(const boost::posix_time::ptime& reading);
    // The clock reads now, behind the latest second seen: what was tracked up to that second is closed and
    // pushed, as a stop there would, and the tracking goes on in a block of its own from the second before now,
    // the one since the latest iteration, in a new pass of the clock.
    Step clockSetBack();
    // The same when the span from the latest second seen to now, which had no iteration, is no tracked time
    // (untrackedGap): the seconds between are announced as discarded.
    Step clockSetForward();
    // What both do once they logged the step.
    Step goOnFrom(bool newPass);
    void projectChanges();
    void checkLocation();
    void checkConsents();
    Step whileIdle();
    Step whileActive();
    bool idleDetected();
    Step inactivityStop();
    void post();
    Step rollSlots();
    void everySecond();
    void stopByInterruption(const boost::posix_time::ptime& at);
    // An end this iteration decided: the tracking ran up to where the iteration's own work (saves, waits for a lock)
    // has reached, which becomes the latest second seen; answered.
    boost::posix_time::ptime endsWhereTheWorkReached();
    void endSteps() override;
    void failed() override;

    bool idleDetectionApplies() const;
    // The span from the latest second seen to `at` had no iteration and is no tracked time: longer than any rule
    // takes (loops::LongestTrackedGap), or, where neither idle detection nor a break takes it, no late iteration
    // (loops::ShortestUntrackedGap).
    bool untrackedGap(const boost::posix_time::ptime& at) const;
    // Whole seconds, clamped to what a block's counters hold.
    static uint16_t blockSeconds(const boost::posix_time::time_duration& d);
    TrackedActivity buildBlock() const;
    void clearAccumulator();
    // Cuts the first pending block (dropping the others), or the running block, at the last input and pushes it.
    void pushUpToLastInput(const char* text);
    void pushPending();
    // Announces the idle time from one second after the last input to end as discarded.
    void discardIdleTime(const boost::posix_time::ptime& end);

    Platform& platform;
    LocationController* location;
    boost::posix_time::ptime start; // moved to where the tracking goes on after a clock set back

    LimitInfo limit;
    BreakInfo breakInfo;
    int interval = 600;
    uint32_t frequency = 0;
    uint32_t idleTimeout = 0;
    int idleThreshold = 60;
    uint32_t clientsAllowed = 0;
    uint32_t clientKind = 0;
    boost::posix_time::ptime slotStart, slotEnd;
    boost::posix_time::ptime screenSlot, screenDue;
    boost::posix_time::ptime lastInput;
    boost::posix_time::ptime lastPendingReport;
    // The latest second an iteration, or the loop's own work after it, saw (loops::latestSeen); before the first,
    // the start's or the tracker's latest reading.
    boost::posix_time::ptime latest;
    bool idle = false;
    bool limitWarned = false;
    bool locationOn = false;
    uint32_t features = 0;
    core::tracker::AutomaticWindow window;
    Activity activity;
    std::list<TrackedActivity> pending;

    bool inputWorks = false;
    bool applicationsWork = false;
    bool locationSupported = false;
    bool screenshotsSupported = false;
    bool autoStartStopSupported = false;

    // The current iteration: its time, its second in whole seconds, and its input.
    boost::posix_time::ptime t;
    boost::posix_time::ptime now;
    bool mouse = false;
    bool keyboard = false;
    bool active = false;
    bool screenInactive = false;
};

} // namespace Kestrion
