// The tracking engine's owner of the current tracking: the tracking work item, the two times from which the
// unrecorded time is computed, the hand-over of finished blocks to the backend, the screenshot and end-of-slot
// work items and the persisted trace of the running tracking.
//
// timeLock guards trackingStart and lastActivityEnd; it is held only for copies and assignments, never while
// a notification is emitted, the backend is called or a line is logged.
#pragma once
#include "model/NotificationSource.h"
#include "platform/WorkScheduler.h"
#include "tracker/AutomaticWindow.h"
#include "tracker/SpinLock.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>

namespace Kestrion {

struct Project;
struct Task;
struct TrackedActivity;

// Called with a time and NONE to advance the session, or with a reason to end it; true once it has ended.
using session_function_t = std::function<bool(const boost::posix_time::ptime&, NotificationSource)>;

class ActivityTracker {
public:
    // Keeps the scheduler on which its work items will run; starts no work and touches no file. Connects the
    // tracking notifications to the metrics bus (once per process).
    explicit ActivityTracker(WorkScheduler& scheduler);
    // Neither stops tracking nor waits for work items.
    virtual ~ActivityTracker();
    ActivityTracker(const ActivityTracker&) = delete;
    ActivityTracker& operator=(const ActivityTracker&) = delete;

    // True while the tracking work item exists and has not finished (also before it began to run).
    virtual bool isTracking();
    // Runs the function as the work item "capture".
    virtual void ScheduleCapture(std::function<void()> capture);
    // Moves lastActivityEnd to the block's end, then hands the block to the backend.
    virtual void PushActivity(const TrackedActivity& block);
    // now: wake the uploader at once; else a one-shot "End of Slot Notify" after the stagger delay.
    virtual void ScheduleSlotNotify(bool now);

    boost::posix_time::time_duration getTrackingElapsed(const boost::posix_time::ptime& now);
    boost::posix_time::ptime getTrackingStart();
    NotificationSource trackingSource() const { return trackingSource_.load(); }
    bool isTrackingOrIdle();

    // Tells the user that the other client's timer runs ("Timer is running on ...").
    void NotifyNotAllowedOnSlave();
    void NotifyIdle(const Project& project, const Task& task, const boost::posix_time::ptime& idleStart);
    // A backend exists, finished its start-up and is not shutting down.
    static bool backendAvailable();

    // The session feature bits of what the platform observes.
    uint32_t sessionFeatureFlags();
    static uint32_t requiredFeatureMask(uint32_t flags);

    // Activity slots. start receives the start of the slot holding t (t itself when exact), next its end.
    static void CalculateActivitySlot(const boost::posix_time::ptime& t, int interval, boost::posix_time::ptime& start,
                                      boost::posix_time::ptime& next, bool exact);
    // The screenshot sub-slot holding t (whole seconds) and a random moment between 10 % and 90 % of the rest
    // of it, drawn from the calling thread's engine.
    static void CalculateScreenSlot(const boost::posix_time::ptime& t, int interval, int frequency,
                                    boost::posix_time::ptime& slotStart, boost::posix_time::ptime& shotTime);
    // Length of a screenshot sub-slot: interval / frequency, rounded up.
    static int screenSubSlotSeconds(int interval, int frequency);

    // The persisted trace of the running tracking in the store's key-value state.
    void saveTrackingSince(const boost::posix_time::ptime& since);
    void saveTrackingStopped(const boost::posix_time::ptime& at);
    bool loadTrackingStopped(boost::posix_time::ptime& at);
    // Saves the blocks not yet recorded plus the running block cut at now (when it has started).
    void notifyPendingActivity(const std::list<TrackedActivity>& blocks, const TrackedActivity& running,
                               const boost::posix_time::ptime& now);

protected:
    WorkScheduler::Work trackingWork;
    WorkScheduler::Work captureWork;
    WorkScheduler::Definition workDefinition;
    SpinLock timeLock;
    std::atomic<NotificationSource> trackingSource_{NotificationSource::NONE};
    boost::posix_time::ptime trackingStart;
    std::atomic<int64_t> idleSeconds{0}; // the last idle prompt's wake time minus idle start
    boost::posix_time::ptime lastActivityEnd;
    std::map<unsigned int, boost::posix_time::ptime> lastScreenSlots;
    session_function_t sessionFunction;
};

} // namespace Kestrion
