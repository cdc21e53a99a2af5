// The choice of the loop that runs a tracking, and the session functions of the two older single loops.
#include "tracker/ActivityTracker.h"

#include "core/Clock.h"
#include "model/Organization.h"
#include "tracker/LegacyTrackingLoop.h"
#include "tracker/SlaveTrackingLoop.h"
#include "tracker/TrackingBackend.h"

namespace Kestrion {

using boost::posix_time::ptime;

session_function_t ActivityTracker::setupTimeTracker(NotificationSource source, const ptime& start)
{
    const Project project = getActiveProject(Clock::NowSeconds());
    if (TrackingBackend::Instance().GetOrganization(project.metadata.organization_id).hasFeature("new_tracking_loop"))
        return setupWorkTracker(source, start);
    return setupOwnLoop([this, source, start] { trackingLoop(source, start); });
}

session_function_t ActivityTracker::setupSlaveTracker(NotificationSource source, const ptime& start, const ptime& end)
{
    return setupOwnLoop([this, source, start, end] { slaveTrackingLoop(source, start, end); });
}

session_function_t ActivityTracker::setupOwnLoop(std::function<void()> loop)
{
    return [this, loop = std::move(loop), armed = false](const ptime&, NotificationSource reason) mutable {
        if (!armed) {
            armed = true;
            ownLoop = true;
            return false;
        }
        // Ended before its work item ran it (the scheduler refused the item): nothing was announced, so
        // nothing is to be ended; running the loop here would hold the stopping thread for a whole tracking.
        if (reason != NotificationSource::NONE) return true;
        loop();
        return true;
    };
}

void ActivityTracker::trackingLoop(NotificationSource source, const ptime& start)
{
    LegacyTrackingLoop(*this, source, start).run();
}

void ActivityTracker::slaveTrackingLoop(NotificationSource source, const ptime& start, const ptime& recordedUntil)
{
    SlaveTrackingLoop(*this, source, start, recordedUntil).run();
}

} // namespace Kestrion
