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
#include <vector>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

void ActivityTracker::NotifyIdleWake(const Project& project, const Task& task, const ptime& idleStart,
                                     const ptime& wake)
{
    askIdle(project, task, idleStart, momentAt(wake));
}

void ActivityTracker::askIdle(const Project& project, const Task& task, const ptime& idleStart, const Moment& wake)
{
    idleSeconds = (wake.at - idleStart).total_seconds();
    noteIdleWake(idleStart, wake);
    if (!isTracking()) watchPrompts();
    IdleAnswer idleAnswer = answeredOnce(
        lifetime.bind([this, idleStart, wake](bool keep, bool stop, unsigned int projectId, unsigned int taskId) {
            const int interval = Configuration::Get<int>("activity.report_interval", 0);
            handleIdleAnswer(projectId, taskId, interval, idleStart, wake, Clock::NowSeconds(), keep, stop);
        }),
        "idle prompt");
    IdlePrompt.notify(idleStart, project, task, std::move(idleAnswer));
}

void ActivityTracker::HandleIdleResponse(unsigned int projectId, unsigned int taskId, int interval,
                                         const ptime& idleStart, const ptime& wake, const ptime& answeredAt, bool keep,
                                         bool stop)
{
    // Without the wake's pass: the latest prompt of these labels, else one of the current pass.
    Moment woken = momentAt(wake);
    {
        LockGuard time(timeLock);
        for (auto span = idleSpans.rbegin(); span != idleSpans.rend(); ++span) {
            if (span->start.at == idleStart && span->wake.at == wake) {
                woken = span->wake;
                break;
            }
        }
    }
    handleIdleAnswer(projectId, taskId, interval, idleStart, woken, answeredAt, keep, stop);
}

void ActivityTracker::handleIdleAnswer(unsigned int projectId, unsigned int taskId, int interval,
                                       const ptime& idleStart, const Moment& wake, const ptime& answeredAt, bool keep,
                                       bool stop)
{
    // The answer's time: a clock set back since the latest reading begins a new pass there (unless a tracking runs,
    // whose ticks find it); a tracking begun since the wake owns the time from its start on, and a start since the
    // wake (here, on another client, or before a restart) ended the span there.
    const Moment readAt = observeClock(answeredAt.is_special() ? Clock::NowSeconds() : answeredAt, !isTracking());
    Moment answered = readAt;
    const Moment startedSince = firstStartSince(wake);
    if (!startedSince.at.is_special()) answered = startedSince;
    IdleSpan span;
    if (findIdleSpan(idleStart, wake, span) && !span.end.at.is_special()) answered = span.end;
    // Never past the reading: time the clock has not reached did not pass.
    if (answered.pass == readAt.pass && answered.at > readAt.at) answered = readAt;
    // Answered inside the ending tracking (a prompt answered at once inside its tick): the answer is queued behind
    // that tracking's end, so that the restart does not find it still running. A stop asked from elsewhere
    // meanwhile is the later word: the idle time is kept or discarded as answered, and tracking stays off.
    if (sequence.onSequence() && insideTracking()) {
        const unsigned stopsBefore = stopsAsked.load();
        sequence.post([this, projectId, taskId, interval, idleStart, wake, answered, readAt, keep, stop, stopsBefore] {
            const bool stoppedSince = stopsAsked.load() != stopsBefore;
            answerIdle(projectId, taskId, interval, idleStart, wake, answered, readAt, keep, stop || stoppedSince);
        });
        return;
    }
    answerIdle(projectId, taskId, interval, idleStart, wake, answered, readAt, keep, stop);
}

void ActivityTracker::answerIdle(unsigned int projectId, unsigned int taskId, int interval, const ptime& idleStart,
                                 const Moment& woken, const Moment& answered, const Moment& readAt, bool keep,
                                 bool stop)
{
    const ptime& wake = woken.at;
    const bool stopAnswered = stop; // not a limit's cut of the kept time
    IdleSpan span;
    if (!findIdleSpan(idleStart, woken, span)) {
        // A span this tracker does not hold (answered already, or never noted): of the pass of the answer.
        span.start = {idleStart, answered.pass};
        span.wake = {wake, answered.pass};
    }
    // The time the prompt was out for, pass by pass; an answer read behind the wake in the same pass (a clock set
    // back no reading saw) counts from the wake. Answers are read in whole seconds: one read in the wake's own
    // second (an answer given at once) is not behind it. A start that ended the span (another client's, dated
    // before the wake) ends it where it is: the time after it is that tracking's.
    const ptime wakeSecond = wake.is_special() ? wake : ptime(wake.date(), seconds(wake.time_of_day().total_seconds()));
    const bool read = answered.at == readAt.at && answered.pass == readAt.pass;
    const Moment until = read && answered.pass == span.wake.pass && answered.at < wakeSecond ? span.wake : answered;
    const std::vector<ClockPasses::Piece> pieces = piecesBetween(span.start, until);
    // Asked again after a restart: what follows the last moment the ended run is known to have tracked is not kept.
    const bool bounded = !span.known.at.is_special();
    const std::vector<ClockPasses::Piece> keepable =
        bounded ? piecesBetween(span.start, span.known.pass == until.pass && span.known.at > until.at ? until : span.known)
                : pieces;
    const std::vector<ClockPasses::Piece> beyond =
        bounded ? piecesBetween(span.known, until) : std::vector<ClockPasses::Piece>();
    time_duration afterWake = seconds(0);
    for (const ClockPasses::Piece& piece : piecesBetween(span.wake, until)) afterWake += piece.to - piece.from;
    idleSeconds = 0;
    LOG_DEBUG("KeepIdle: " << keep << " StopTracking: " << stop);
    LOG_AUDIT("(IDLE_ANSWER) "
              << "User reponded to while tracking : [" << projectId << ":" << taskId << "]"
              << " after " << afterWake.total_seconds() << " seconds"
              << " with KeepIdle: " << keep << " / StopTracking: " << stop);
    if (keep) {
        LOG_DEBUG("Idle Start: " << logTime(idleStart) << " idle_wake: " << logTime(wake)
                                 << " Idle_Stop: " << logTime(until.at) << " Project: " << projectId);
        if (bounded && !beyond.empty())
            LOG_INFO("The idle time asked again is kept up to " << logTime(span.known.at)
                                                               << ", the last moment the ended run is known to have "
                                                                  "tracked it; the rest is discarded");
        if (timeBlockRefusal(projectId, taskId, NotificationSource::IDLE, keepable) != NotificationSource::NONE) {
            stop = true; // the refusal was announced with the time it discards
        } else {
            const uint32_t flags =
                sessionFeatureFlags() | projectFeatureFlagsById(projectId) | SessionFeatures::IdleTime;
            // What the pass settled inside the idle time (a span without a tick, announced) is left out.
            if (!recordPieces(unsettledParts(keepable), projectId, taskId, BreakInfo(), flags, interval)) stop = true;
        }
        discardPieces(beyond, NotificationSource::IDLE);
    } else {
        discardPieces(pieces, NotificationSource::IDLE);
    }
    closeIdleSpan(idleStart, woken);
    TrackingBackend::Instance().refreshLimits();
    refreshSelection();
    if (stop) {
        if (stopAnswered && bounded) stopAskedAgainResume(readAt.at);
        return;
    }
    // Tracking goes on from the answer's time when that ends what was kept or discarded: no second between them.
    const bool fromAnswer = until.at == readAt.at && until.pass == readAt.pass && readAt.pass == currentPass();
    const ptime restartAt = fromAnswer ? readAt.at : Clock::NowSeconds();
    transition([this, restartAt] {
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
        return StartTracking(project, task, NotificationSource::IDLE, std::min(restartAt, Clock::NowSeconds()),
                             ptime());
    });
}

} // namespace Kestrion
