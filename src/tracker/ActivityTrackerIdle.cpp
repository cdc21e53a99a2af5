// The idle prompt and its answer: the idle time is kept as a past time block or announced as discarded, and
// tracking goes on unless the user chose to stop.
#include "tracker/ActivityTracker.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "settings/Configuration.h"
#include "tracker/LogTime.h"
#include "tracker/SessionFeatures.h"
#include "tracker/TrackingBackend.h"

#include <algorithm>

namespace Kestrion {

using boost::posix_time::ptime;

void ActivityTracker::NotifyIdleWake(const Project& project, const Task& task, const ptime& idleStart,
                                     const ptime& wake)
{
    askIdle(project, task, idleStart, wake);
}

void ActivityTracker::askIdle(const Project& project, const Task& task, const ptime& idleStart, const ptime& wake)
{
    idleSeconds = (wake - idleStart).total_seconds();
    noteIdleWake(idleStart, wake);
    IdleAnswer idleAnswer = answeredOnce(
        lifetime.bind([this, idleStart, wake](bool keep, bool stop, unsigned int projectId, unsigned int taskId) {
            const int interval = Configuration::Get<int>("activity.report_interval", 0);
            HandleIdleResponse(projectId, taskId, interval, idleStart, wake, Clock::NowSeconds(), keep, stop);
        }),
        "idle prompt");
    IdlePrompt.notify(idleStart, project, task, std::move(idleAnswer));
}

void ActivityTracker::HandleIdleResponse(unsigned int projectId, unsigned int taskId, int interval,
                                         const ptime& idleStart, const ptime& wake, const ptime& answeredAt, bool keep,
                                         bool stop)
{
    // An answer read on a clock set back behind the wake counts from the wake; a tracking begun since the wake
    // owns the time from its start on.
    ptime answerTime = answeredAt.is_special() || answeredAt < wake ? wake : answeredAt;
    const ptime startedSince = firstStartSince(wake);
    if (!startedSince.is_special()) answerTime = std::max(startedSince, idleStart);
    // A start since the wake (here, on another client, or before a restart) ended the span there.
    if (const ptime end = idleSpanEnd(idleStart, wake); !end.is_special()) answerTime = end;
    // Answered inside the ending tracking (a prompt answered at once inside its tick): the answer is queued behind
    // that tracking's end, so that the restart does not find it still running. A stop asked from elsewhere
    // meanwhile is the later word: the idle time is kept or discarded as answered, and tracking stays off.
    if (sequence.onSequence() && insideTracking()) {
        const unsigned stopsBefore = stopsAsked.load();
        sequence.post([this, projectId, taskId, interval, idleStart, wake, answerTime, keep, stop, stopsBefore] {
            const bool stoppedSince = stopsAsked.load() != stopsBefore;
            HandleIdleResponse(projectId, taskId, interval, idleStart, wake, answerTime, keep, stop || stoppedSince);
        });
        return;
    }
    idleSeconds = 0;
    LOG_DEBUG("KeepIdle: " << keep << " StopTracking: " << stop);
    LOG_AUDIT("(IDLE_ANSWER) "
              << "User reponded to while tracking : [" << projectId << ":" << taskId << "]"
              << " after " << (answerTime - wake).total_seconds() << " seconds"
              << " with KeepIdle: " << keep << " / StopTracking: " << stop);
    if (keep) {
        LOG_DEBUG("Idle Start: " << logTime(idleStart) << " idle_wake: " << logTime(wake)
                                 << " Idle_Stop: " << logTime(answerTime) << " Project: " << projectId);
        if (timeBlockRefusal(projectId, taskId, NotificationSource::IDLE, idleStart, answerTime) !=
            NotificationSource::NONE) {
            stop = true; // the refusal was announced with the time it discards
        } else {
            const uint32_t flags =
                sessionFeatureFlags() | projectFeatureFlagsById(projectId) | SessionFeatures::IdleTime;
            if (!RecordTimeBlock(idleStart, answerTime, projectId, taskId, BreakInfo(), flags, interval)) stop = true;
        }
    } else {
        discardSpan(idleStart, answerTime, NotificationSource::IDLE);
    }
    closeIdleSpan(idleStart, wake);
    TrackingBackend::Instance().refreshLimits();
    refreshSelection();
    if (stop) return;
    transition([this] {
        if (isTracking()) {
            LOG_AUDIT("(IDLE_RESUME_FAILED) "
                      << "Tracking already started?");
            return false;
        }
        Project project;
        Task task;
        {
            LockGuard state(stateLock);
            project = activeProject;
            task = activeTask;
        }
        return StartTracking(project, task, NotificationSource::IDLE, Clock::NowSeconds(), ptime());
    });
}

} // namespace Kestrion
