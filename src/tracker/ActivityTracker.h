// The tracking engine: starts and stops tracking and runs its loops as work items of the scheduler.
#pragma once
#include "platform/WorkScheduler.h"

#include <boost/date_time/posix_time/ptime.hpp>

namespace Kestrion {

class ActivityTracker {
public:
    // Keeps the scheduler on which its work items will run; starts no work and touches no file. Connects the
    // tracking notifications to the metrics bus (once per process).
    explicit ActivityTracker(WorkScheduler& scheduler);
    virtual ~ActivityTracker();
    ActivityTracker(const ActivityTracker&) = delete;
    ActivityTracker& operator=(const ActivityTracker&) = delete;

    // Activity slots. start receives the start of the slot holding t (t itself when exact), next its end.
    static void CalculateActivitySlot(const boost::posix_time::ptime& t, int interval, boost::posix_time::ptime& start,
                                      boost::posix_time::ptime& next, bool exact);
    // The screenshot sub-slot holding t (whole seconds) and a random moment between 10 % and 90 % of the rest
    // of it, drawn from the calling thread's engine.
    static void CalculateScreenSlot(const boost::posix_time::ptime& t, int interval, int frequency,
                                    boost::posix_time::ptime& slotStart, boost::posix_time::ptime& shotTime);
    // Length of a screenshot sub-slot: interval / frequency, rounded up.
    static int screenSubSlotSeconds(int interval, int frequency);

protected:
    WorkScheduler::Definition workDefinition;
};

} // namespace Kestrion
