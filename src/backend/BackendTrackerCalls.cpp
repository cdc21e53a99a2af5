// The calls of tracking control into the tracking engine, in one place.
#include "backend/BackendPrivate.h"

#include "model/BreakPolicy.h"
#include "model/LimitInfo.h"
#include "model/NotificationSource.h"
#include "model/Project.h"
#include "model/Task.h"
#include "tracker/ActivityTracker.h"

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::time_duration;

bool BackendPrivate::stopTracker(NotificationSource source, const ptime& at)
{
    return tracker_.StopTracking(source, at);
}

bool BackendPrivate::trackerStart(const Project& project, const Task& task, NotificationSource source,
                                  const ptime& start, const ptime& end)
{
    return tracker_.StartTracking(project, task, source, start, end);
}

bool BackendPrivate::trackerSelect(const Project& project, const LimitInfo& limits, const Task& task)
{
    return tracker_.setActiveProject(project, limits, task, false);
}

bool BackendPrivate::trackerStartBreak(const BreakPolicy& policy, const ptime& at)
{
    return tracker_.StartBreak(policy, at);
}

bool BackendPrivate::trackerRestart(const ptime& at) { return tracker_.RestartTracking(at); }

void BackendPrivate::trackerResume(const time_duration& keep, const time_duration& discard, const ptime& at)
{
    tracker_.ResumeTracking(keep, discard, at);
}

void BackendPrivate::trackerApplyRemote(const RemoteTrackingState& state) { tracker_.ApplyRemoteTrackingState(state); }

unsigned int BackendPrivate::trackerActiveProjectId() { return tracker_.getActiveProjectId(); }

unsigned int BackendPrivate::trackerActiveTaskId() { return tracker_.getActiveTaskId(); }

Project BackendPrivate::trackerActiveProject(const ptime& at) { return tracker_.getActiveProject(at); }

Task BackendPrivate::trackerActiveTask() { return tracker_.getActiveTask(); }

} // namespace Kestrion
