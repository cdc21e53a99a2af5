// Keeps one "LimitsCheck" work item scheduled, while nothing is tracked, for the next moment at which the
// active project's limit situation changes; the check recomputes the limits, whose change notification then
// schedules the next one. A running tracking refreshes its limits itself, so tracking stops the check.
//
// The subscribers run on whichever thread emits (a backend thread, the tracking work item or the check
// itself), inside the notification's delivery. The members are guarded by one mutex that is never held while a
// work item is interrupted, joined or scheduled. A check replaced from a subscriber is interrupted but not
// waited for: the check itself emits the same notification, so a subscriber that waited for it would wait on
// itself. The check touches nothing of this object, so it may end on its own.
#pragma once
#include "core/RankedMutex.h"
#include "platform/WorkScheduler.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <functional>
#include <list>
#include <mutex>

namespace Kestrion {

struct LimitInfo;

class ActivityLimitsUpdate {
public:
    // Subscribes to the tracking state and the active project.
    ActivityLimitsUpdate();
    // Stops the check, then drops the subscriptions.
    ~ActivityLimitsUpdate();
    ActivityLimitsUpdate(const ActivityLimitsUpdate&) = delete;
    ActivityLimitsUpdate& operator=(const ActivityLimitsUpdate&) = delete;

    // Records the tracking flag; cancels the check while tracking, else schedules it for the limits' next change.
    void onLimitsChanged(const LimitInfo& info, bool tracking, const boost::posix_time::ptime& now);
    // Schedules the check for `at` (nothing for not-a-date-time), cancelling one for another moment; a moment
    // already scheduled is left alone.
    void startWork(const boost::posix_time::ptime& at, const boost::posix_time::ptime& now);
    // Interrupts a scheduled check and waits until it has finished (at once on the check's own thread).
    void stopWork();

    boost::posix_time::ptime scheduledTime();
    bool isTracking();

private:
    // Takes the handle out (under the mutex) and, when there was one, forgets the scheduled moment.
    WorkScheduler::Work takeWork();
    // Interrupts the item and, with wait, joins it.
    static void release(const WorkScheduler::Work& work, bool wait);

    RankedMutex<> mutex_{LockRank::LimitsUpdate};
    WorkScheduler::Work work;
    boost::posix_time::ptime scheduledAt;
    bool tracking = false;
    std::list<std::function<void()>> subscriptions; // unsubscribe functions
};

} // namespace Kestrion
