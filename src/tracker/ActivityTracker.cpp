#include "tracker/ActivityTracker.h"

namespace Kestrion {

ActivityTracker::ActivityTracker(WorkScheduler& scheduler) : scheduler_(scheduler) {}

ActivityTracker::~ActivityTracker() = default;

} // namespace Kestrion
