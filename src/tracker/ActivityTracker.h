// The tracking engine's owner of the current tracking: the active project, task, limit situation and work
// break; the tracking work item; the two times from which the unrecorded time is computed. It hands finished
// blocks to the backend, schedules the screenshot and end-of-slot work items and announces every change
// through the global notifications.
//
// Locks: stateLock guards activeProject, activeTask, limitInfo and breakInfo; timeLock guards trackingStart,
// lastActivityEnd and the copy of the running break's times that currentSessionDuration reads. stateLock is
// always taken first; both are held only for copies and assignments, never while a notification is emitted,
// the backend is called or a line is logged.
#pragma once
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "model/NotificationSource.h"
#include "model/Project.h"
#include "model/Task.h"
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

struct TrackedActivity;

// Called with a time and NONE to advance the session, or with a reason to end it; true once it has ended.
using session_function_t = std::function<bool(const boost::posix_time::ptime&, NotificationSource)>;

// The temporary project that stands for a running work break of the policy.
Project makeWorkBreakProject(const BreakPolicy& policy);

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
    virtual void ScheduleCapture(std::function<void()> capture);
    // Moves lastActivityEnd to the block's end, then hands the block to the backend.
    virtual void PushActivity(const TrackedActivity& block);
    // now: wake the uploader at once; else a one-shot "End of Slot Notify" after the stagger delay.
    virtual void ScheduleSlotNotify(bool now);

    // Copies of the current state; "now" is the caller's time in whole seconds.
    Project getActiveProject(const boost::posix_time::ptime& now);
    unsigned int getActiveProjectId();
    Task getActiveTask();
    unsigned int getActiveTaskId();
    LimitInfo getLimitInfo(const boost::posix_time::ptime& now);
    BreakInfo getBreakInfo();
    boost::posix_time::time_duration getProjectTrackedTime(const boost::posix_time::ptime& now);
    // The time not yet handed to the backend (0 when not tracking; break time counts only when paid).
    boost::posix_time::time_duration currentSessionDuration(const boost::posix_time::ptime& now);
    boost::posix_time::time_duration getTrackingElapsed(const boost::posix_time::ptime& now);
    boost::posix_time::ptime getTrackingStart();
    NotificationSource trackingSource() const { return trackingSource_.load(); }
    bool isTrackingOrIdle();

    // Replace a part of the state, then announce it.
    void updateActiveTask(const Task& task);
    void updateLimitInfo(const LimitInfo& info);
    // Takes the changed policy of the running break (same break id only); announces in every case.
    void updateBreakInfo(const BreakPolicy& policy);

    void NotifyNotAllowedOnSlave();
    void NotifyIdle(const Project& project, const Task& task, const boost::posix_time::ptime& idleStart);

    // The automatic start/stop window at a time for the project's organisation; kind 0 when none governs it.
    core::tracker::AutomaticWindow automaticWindow(const Project& project, const boost::posix_time::ptime& at);
    // A backend exists, finished its start-up and is not shutting down.
    static bool backendAvailable();

    // Session feature bits.
    uint32_t sessionFeatureFlags();
    uint32_t projectFeatureFlags(const Project& project);
    uint32_t projectFeatureFlagsById(unsigned int projectId);
    // Asks for the permissions of the project's required features that the platform supports.
    void requestFeaturePermissions(const Project& project);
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
    void saveLastTracked();
    // Saves the blocks not yet recorded plus the running block cut at now (when it has started).
    void notifyPendingActivity(const std::list<TrackedActivity>& blocks, const TrackedActivity& running,
                               const boost::posix_time::ptime& now);

protected:
    // The times of a running break that currentSessionDuration needs, kept beside breakInfo under timeLock.
    struct BreakTimes {
        bool running = false;
        bool paid = false;
        boost::posix_time::ptime start;
        boost::posix_time::time_duration duration;
    };

    // Assigns breakInfo (stateLock held by the caller) and its times copy.
    void assignBreakInfo(const BreakInfo& info);
    // currentSessionDuration for a known tracking state; takes timeLock only.
    boost::posix_time::time_duration sessionDuration(const boost::posix_time::ptime& now, bool tracking);
    // Emits projectLimitsChanged and activeProjectChanged with the accessors' values at the time.
    void notifyLimitsAndProject();
    void notifyActiveProject();

    WorkScheduler::Work trackingWork;
    WorkScheduler::Work captureWork;
    WorkScheduler::Definition workDefinition;
    SpinLock stateLock;
    SpinLock timeLock;
    Project activeProject;
    Task activeTask;
    LimitInfo limitInfo;
    BreakInfo breakInfo;
    std::atomic<NotificationSource> trackingSource_{NotificationSource::NONE};
    boost::posix_time::ptime trackingStart;
    std::atomic<int64_t> idleSeconds{0}; // the last idle prompt's wake time minus idle start
    boost::posix_time::ptime lastActivityEnd;
    BreakTimes breakTimes; // under timeLock
    std::map<unsigned int, boost::posix_time::ptime> lastScreenSlots;
    session_function_t sessionFunction;
};

} // namespace Kestrion
