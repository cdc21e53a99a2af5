// The choice of the loop that runs a tracking, and the session functions of the two older single loops.
#include "tracker/ActivityTracker.h"

#include "core/Clock.h"
#include "model/Organization.h"
#include "tracker/LegacyTrackingLoop.h"
#include "tracker/SlaveTrackingLoop.h"
#include "tracker/TrackingBackend.h"

#include <memory>

namespace Kestrion {

using boost::posix_time::ptime;

namespace {

// The session function of an older loop: its first call only arms it, its second sets the loop up and runs the
// first iteration, every later one an iteration, each with the tick's reading of the clock; a call with a reason
// stops it. Ended before it was set up (the tracking was refused a tick), nothing was announced, so nothing is to be
// ended.
template <class Loop>
session_function_t stepLoop(std::shared_ptr<Loop> loop)
{
    return [loop = std::move(loop), armed = false, begun = false](const ptime& now, NotificationSource reason) mutable {
        if (!armed) {
            armed = true;
            return false;
        }
        if (!begun) {
            if (reason != NotificationSource::NONE) return true;
            begun = true;
            return loop->begin(now);
        }
        if (reason != NotificationSource::NONE) {
            loop->stop(now);
            return true;
        }
        return loop->step(now);
    };
}

} // namespace

session_function_t ActivityTracker::setupTimeTracker(NotificationSource source, const ptime& start)
{
    const Project project = getActiveProject(Clock::NowSeconds());
    if (TrackingBackend::Instance().GetOrganization(project.metadata.organization_id).hasFeature("new_tracking_loop"))
        return setupWorkTracker(source, start);
    return stepLoop(std::make_shared<LegacyTrackingLoop>(*this, source, start));
}

session_function_t ActivityTracker::setupSlaveTracker(NotificationSource source, const ptime& start, const ptime& end)
{
    return stepLoop(std::make_shared<SlaveTrackingLoop>(*this, source, start, end));
}

} // namespace Kestrion
