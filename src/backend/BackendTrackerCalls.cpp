// The calls of tracking control into the tracking engine, in one place. The engine offers no start, stop or
// selection of its own yet: until it does, every start, selection and break is refused, and a stop succeeds only
// when nothing is tracking.
#include "backend/BackendPrivate.h"

#include "core/Log.h"
#include "model/NotificationSource.h"
#include "model/Project.h"
#include "model/Task.h"
#include "tracker/ActivityTracker.h"

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::time_duration;

bool BackendPrivate::stopTracker(NotificationSource, const ptime&)
{
    return !tracker_.isTracking();
}

bool BackendPrivate::trackerStart(const Project&, const Task&, NotificationSource, const ptime&, const ptime&)
{
    LOG_INFO("The tracking engine cannot start tracking in this build");
    return false;
}

bool BackendPrivate::trackerSelect(const Project&, const LimitInfo&, const Task&)
{
    return false;
}

bool BackendPrivate::trackerStartBreak(const BreakPolicy&, const ptime&)
{
    return false;
}

bool BackendPrivate::trackerRestart(const ptime&)
{
    return false;
}

void BackendPrivate::trackerResume(const time_duration&, const time_duration&, const ptime&) {}

void BackendPrivate::trackerApplyRemote(const RemoteTrackingState&) {}

unsigned int BackendPrivate::trackerActiveProjectId()
{
    return 0;
}

unsigned int BackendPrivate::trackerActiveTaskId()
{
    return 0;
}

Project BackendPrivate::trackerActiveProject(const ptime&)
{
    return Project();
}

Task BackendPrivate::trackerActiveTask()
{
    return Task();
}

} // namespace Kestrion
