// Tracking control: start, stop, toggle, selection, breaks, notes and the remote tracking state. No lock of the
// backend is held across a tracker call: lookups copy under the state lock and release it before the tracker
// is asked anything.
#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "model/BreakInfo.h"
#include "model/BreakPolicy.h"
#include "model/LimitInfo.h"
#include "model/NoteData.h"
#include "model/NotificationSource.h"
#include "model/Project.h"
#include "model/RemoteTrackingState.h"
#include "model/RemoteTrackingTimes.h"
#include "model/Task.h"
#include "model/TaskNoteData.h"
#include "server/Server.h"
#include "settings/Configuration.h"
#include "storage/Storage.h"
#include "tracker/ActivityTracker.h"

#include <boost/optional.hpp>

namespace Kestrion {

using boost::posix_time::not_a_date_time;
using boost::posix_time::ptime;
using boost::posix_time::time_duration;

NotificationSource BackendPrivate::GetTrackingSource() { return tracker_.trackingSource(); }

bool BackendPrivate::IsTracking() { return tracker_.isTracking(); }

ptime BackendPrivate::GetTrackingStart() { return tracker_.getTrackingStart(); }

time_duration BackendPrivate::GetTrackingDuration() { return tracker_.getTrackingElapsed(Clock::Now()); }

bool BackendPrivate::StopTracking() { return stopTracker(NotificationSource::USER, Clock::Now()); }

void BackendPrivate::stopTrackingWithSource(NotificationSource source, const ptime& at) { stopTracker(source, at); }

bool BackendPrivate::SuspendTracking()
{
    if (!IsTracking()) return false;
    return stopTracker(NotificationSource::RESUME_LATER, Clock::Now());
}

bool BackendPrivate::StartTrackingProject(unsigned int projectId)
{
    return StartTracking(projectId, 0, NotificationSource::USER, ptime(not_a_date_time), ptime(not_a_date_time));
}

bool BackendPrivate::StartTrackingTask(unsigned int taskId)
{
    return StartTracking(0, taskId, NotificationSource::USER, ptime(not_a_date_time), ptime(not_a_date_time));
}

bool BackendPrivate::StartTracking(unsigned int projectId, unsigned int taskId, NotificationSource source,
                                   const ptime& start, const ptime& end)
{
    if (taskId != 0) projectId = GetTask(taskId).project;
    // An unknown selection is refused before anything running is stopped.
    const Project project = GetProject(projectId);
    if (project.empty()) return false;
    Task task;
    if (taskId != 0) {
        task = GetTask(taskId);
        if (task.empty()) return false;
    }
    if (taskId == trackerActiveTaskId() && projectId == trackerActiveProjectId()) {
        if (IsTracking()) return true;
    } else if (!StopTracking()) {
        return false;
    }
    refreshLimits();
    if (task.empty())
        LOG_INFO("Start tracking project: " << project.name);
    else
        LOG_INFO("Start tracking task: " << project.name << " / " << task.summary);
    return trackerStart(project, task, source, start, end);
}

bool BackendPrivate::ToggleTracking()
{
    if (IsTracking()) return StopTracking();
    const unsigned int taskId = trackerActiveTaskId();
    if (taskId != 0) return StartTrackingTask(taskId);
    const unsigned int projectId = trackerActiveProjectId();
    if (projectId != 0) return StartTrackingProject(projectId);
    return false;
}

bool BackendPrivate::ToggleProject(unsigned int projectId)
{
    const unsigned int active = trackerActiveProjectId();
    if (projectId == 0) projectId = active;
    if (projectId != active) return StartTrackingProject(projectId);
    return IsTracking() ? StopTracking() : StartTrackingProject(projectId);
}

bool BackendPrivate::ToggleTask(unsigned int taskId)
{
    const unsigned int active = trackerActiveTaskId();
    if (taskId == 0) taskId = active;
    if (taskId != active) return StartTrackingTask(taskId);
    return IsTracking() ? StopTracking() : StartTrackingTask(taskId);
}

bool BackendPrivate::SelectProject(unsigned int projectId)
{
    if (IsTracking() && !StopTracking()) return false;
    const Project project = GetProject(projectId);
    const LimitInfo limits = GetLimitInfo(project, Clock::Now());
    return trackerSelect(project, limits, Task());
}

bool BackendPrivate::SelectTask(unsigned int taskId)
{
    if (IsTracking() && !StopTracking()) return false;
    const Task task = GetTask(taskId);
    const Project project = GetProject(task.project);
    const LimitInfo limits = GetLimitInfo(project, Clock::Now());
    return trackerSelect(project, limits, task);
}

bool BackendPrivate::StartBreak(unsigned int breakId)
{
    return trackerStartBreak(GetBreakPolicy(breakId), Clock::Now());
}

bool BackendPrivate::EndBreak() { return trackerRestart(Clock::Now()); }

void BackendPrivate::SetResumeThresholds(ResumeAnswerHandler handler, const boost::optional<time_duration>& keep,
                                         const boost::optional<time_duration>& discard)
{
    if (keep && !keep->is_not_a_date_time()) Configuration::Set<time_duration>("activity.resume_threshold.keep", *keep);
    if (discard && !discard->is_not_a_date_time())
        Configuration::Set<time_duration>("activity.resume_threshold.discard", *discard);
    // The subscription lasts as long as the notification.
    ResumePrompt.subscribe(std::move(handler));
}

void BackendPrivate::resumeTracking(const ptime& at)
{
    const time_duration keep = Configuration::Get<time_duration>("activity.resume_threshold.keep", not_a_date_time);
    const time_duration discard =
        Configuration::Get<time_duration>("activity.resume_threshold.discard", not_a_date_time);
    trackerResume(keep, discard, at);
}

void BackendPrivate::AddTaskNote(const std::string& text, const std::list<TaskNoteAttachment>& attachments)
{
    if (!IsTracking()) return;
    const unsigned int taskId = trackerActiveTaskId();
    if (taskId == 0) return;
    storage_.Add(TaskNoteData(taskId, Clock::Now(), text, attachments));
    notifyUploader();
}

void BackendPrivate::AddNote(const std::string& text)
{
    if (!IsTracking()) return;
    const int interval = Configuration::Get<int>("activity.report_interval", 0);
    const ptime now = Clock::Now();
    storage_.Add(
        NoteData(trackerActiveProjectId(), trackerActiveTaskId(), Utility::FloorToInterval(now, interval), now, text));
    notifyUploader();
}

void BackendPrivate::applyRemoteTrackingState(const RemoteTrackingState& state)
{
    if (!HasFeature("tracking_state")) return;
    if (state.client_id == Server::Instance().clientId()) return;
    RemoteTrackingState followed;
    {
        LockGuard lock(stateLock_);
        account_->remoteTracking = state;
        followed = account_->mirroredTracking;
    }
    const bool mirrored = GetTrackingSource() == NotificationSource::SLAVE;
    // A client that stopped reporting long ago (it died while tracking) no longer tracks.
    const bool live =
        isLiveReport(lastRemoteReport(state), Clock::Now(), Configuration::Get<int>("activity.report_interval", 0));
    if (state.isTracking() && !live)
        LOG_INFO("Remote tracking not mirrored: its client last reported at "
                 << Utility::FormatRFC3339(lastRemoteReport(state), false));
    if (!state.isTracking() || !live) {
        if (IsTracking() && mirrored) stopTracker(NotificationSource::SLAVE, Clock::Now());
        return;
    }
    // Another tracking (another client's, or a new one of the same client) is mirrored anew.
    const bool same = followed.isSameTracking(state);
    if (IsTracking()) {
        if (state.project_id != trackerActiveProjectId() || state.task_id != trackerActiveTaskId() || !mirrored ||
            !same)
            stopTracker(NotificationSource::SLAVE, Clock::Now());
        else
            trackerApplyRemote(state);
    }
    if (!same || !state.started_at.is_special()) {
        LockGuard lock(stateLock_);
        account_->mirroredTracking = state;
    }
    // A tracking whose start is not told has run at least since its last report.
    const ptime start = state.started_at.is_special() ? state.last_stops_at : state.started_at;
    StartTracking(state.project_id, state.task_id, NotificationSource::SLAVE, start, state.last_stops_at);
}

Project BackendPrivate::GetCurrentProject() { return trackerActiveProject(Clock::NowSeconds()); }

Task BackendPrivate::GetCurrentTask() { return trackerActiveTask(); }

LimitInfo BackendPrivate::GetCurrentLimitInfo() { return tracker_.getLimitInfo(Clock::NowSeconds()); }

BreakInfo BackendPrivate::GetCurrentBreakInfo() { return tracker_.getBreakInfo(); }

time_duration BackendPrivate::GetCurrentProjectTime() { return tracker_.getProjectTrackedTime(Clock::NowSeconds()); }

time_duration BackendPrivate::GetTotalTime()
{
    time_duration total;
    {
        LockGuard lock(stateLock_);
        total = storedTotal_;
    }
    if (IsTracking()) total += tracker_.currentSessionDuration(Clock::NowSeconds());
    return total;
}

} // namespace Kestrion
