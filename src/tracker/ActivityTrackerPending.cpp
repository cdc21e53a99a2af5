// Placeholder bodies of tracker operations whose behaviour other areas provide (the idle answer). Whoever
// implements one moves it out into its own source file and deletes it here.
#include "tracker/ActivityTracker.h"

#include "core/Clock.h"
#include "core/Log.h"

#include <mutex>

namespace Kestrion {

using boost::posix_time::ptime;

// The answer is logged, and tracking restarts on the active selection unless the answer stops it; the idle time
// itself is neither recorded nor announced yet.
void ActivityTracker::HandleIdleResponse(unsigned int projectId, unsigned int taskId, int, const ptime&,
                                         const ptime& wake, const ptime& answered, bool keep, bool stop)
{
    idleSeconds = 0;
    LOG_DEBUG("KeepIdle: " << (keep ? 1 : 0) << " StopTracking: " << (stop ? 1 : 0));
    LOG_AUDIT("(IDLE_ANSWER) "
              << "User reponded to while tracking : [" << projectId << ":" << taskId << "]"
              << " after " << (answered - wake).total_seconds() << " seconds"
              << " with KeepIdle: " << (keep ? 1 : 0) << " / StopTracking: " << (stop ? 1 : 0));
    if (stop) return;
    if (isTracking()) {
        LOG_AUDIT("(IDLE_RESUME_FAILED) "
                  << "Tracking already started?");
        return;
    }
    Project project;
    Task task;
    {
        std::lock_guard state(stateLock);
        project = activeProject;
        task = activeTask;
    }
    StartTracking(project, task, NotificationSource::IDLE, Clock::NowSeconds(), ptime());
}

} // namespace Kestrion
