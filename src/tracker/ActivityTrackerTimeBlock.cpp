// Time recorded after the fact: the recording of a past span, the checks that the named project may take it,
// and the refreshed selection that follows.
#include "tracker/ActivityTracker.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "tracker/RecordTimeBlockSession.h"
#include "tracker/TrackingBackend.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

bool ActivityTracker::RecordTimeBlock(const ptime& start, const ptime& stop, unsigned int projectId,
                                      unsigned int taskId, const BreakInfo& breakInfo, uint32_t flags, int interval,
                                      ClockPass pass)
{
    if (start == stop) return true;
    loadLedger();
    const ClockPass entering = pass == CurrentPass ? currentPass() : pass;
    time_duration discarded;
    std::vector<std::pair<ptime, ptime>> handed;
    {
        RecordTimeBlockSession session(*this, start, projectId, taskId, breakInfo, flags, entering);
        discarded = session.record(start, stop, interval);
        handed = session.handedOver();
    }
    // What the limits cut is discarded: of the parts of the span no block was handed over for, the seconds the pass
    // had not settled are announced (a block announced what of it could not be placed).
    time_duration announced = seconds(0);
    ptime at = start;
    handed.emplace_back(stop, stop);
    for (const auto& [from, to] : handed) {
        if (at < from) {
            const Entered entered = enterOpen(at, from, nullptr, nullptr, entering, RecordedSpans::As::Announced);
            announced += entered.open + entered.relived + entered.beforeFloor;
        }
        at = std::max(at, to);
    }
    persistLedger();
    TrackingBackend& backend = TrackingBackend::Instance();
    backend.notifyUploader();
    backend.refreshLimits();
    refreshSelection();
    if (announced > seconds(0)) TimeDiscarded.notify(announced, NotificationSource::LIMIT);
    if (discarded < seconds(1)) return true;
    LOG_DEBUG("Time block discarded due to limit reasons: " << discarded
                                                            << ", of it not settled before: " << announced);
    return false;
}

std::pair<Project, LimitInfo> ActivityTracker::reloadSelection()
{
    unsigned int projectId = 0;
    {
        LockGuard state(stateLock);
        projectId = activeProject.id;
    }
    TrackingBackend& backend = TrackingBackend::Instance();
    Project project = backend.GetProject(projectId);
    LimitInfo limits = backend.GetLimitInfo(project, Clock::NowSeconds());
    {
        LockGuard state(stateLock);
        activeProject = project;
        limitInfo = limits;
    }
    return {std::move(project), std::move(limits)};
}

void ActivityTracker::refreshSelection()
{
    const auto [project, limits] = reloadSelection();
    Task task;
    {
        LockGuard state(stateLock);
        task = activeTask;
    }
    ProjectLimitsChanged.notify(project, limits);
    ActiveProjectChanged.notify(project, task, limits, BreakInfo());
}

NotificationSource ActivityTracker::timeBlockRefusal(unsigned int projectId, unsigned int taskId,
                                                     NotificationSource source,
                                                     const std::vector<ClockPasses::Piece>& pieces)
{
    if (pieces.empty()) return NotificationSource::NONE;
    const ptime start = pieces.front().from;
    TrackingBackend& backend = TrackingBackend::Instance();
    const Project project = backend.GetProject(projectId);
    const Task task = backend.GetTask(taskId);
    NotificationSource reason = NotificationSource::NONE;
    const std::string unable = "(START_IGNORED) Unable to record time for project(" + std::to_string(projectId);
    if (project.empty()) {
        LOG_AUDIT(unable << ") because the project is not known.");
        reason = NotificationSource::CONFIGURATION;
    } else if (!task.empty() && !task.isActive()) {
        LOG_AUDIT(unable << ") because task " << taskId << " is not active.");
        reason = NotificationSource::PROJECT_CONFIGURATION;
    } else {
        // The limits are applied slot by slot while the span is recorded; only a limit without any time left
        // refuses the whole span here.
        const LimitInfo limits = backend.GetLimitInfo(project, start);
        if (limits.isExhausted()) {
            TrackingStartRefused.notify(project, task, limits, NotificationSource::LIMIT);
            LOG_AUDIT(unable << ") due to limit.");
            reason = NotificationSource::LIMIT;
        } else {
            reason = startRefusal(project, task, limits, source, start);
        }
    }
    if (reason != NotificationSource::NONE) discardPieces(pieces, reason);
    return reason;
}

} // namespace Kestrion
