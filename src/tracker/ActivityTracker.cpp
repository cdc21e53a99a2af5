#include "tracker/ActivityTracker.h"

#include "tracker/Metrics.h"

namespace Kestrion {

ActivityTracker::ActivityTracker(WorkScheduler& scheduler) : workDefinition(scheduler)
{
    core::metrics::proxy_tracking_events();
}

ActivityTracker::~ActivityTracker() = default;

} // namespace Kestrion
