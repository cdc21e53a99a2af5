// Resume after a restart: the persisted trace of an interrupted tracking decides whether its open time is
// recorded and tracking goes on, the time is dropped, or the user is asked.
#include "tracker/ActivityTracker.h"

#include "core/Clock.h"
#include "core/DateDisplay.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "model/BreakPolicy.h"
#include "model/TrackedActivity.h"
#include "settings/Configuration.h"
#include "tracker/LogTime.h"
#include "tracker/SessionFeatures.h"
#include "tracker/TrackingBackend.h"
#include "tracker/TrackingLoopSupport.h"

#include <cctype>
#include <list>
#include <string>

namespace Kestrion {

using boost::posix_time::hours;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

namespace {

std::string durationText(const time_duration& duration) { return TimeFormat::FormatDurationText(duration, 3, false); }

int reportInterval() { return Configuration::Get<int>("activity.report_interval", 0); }

// A saved block ends at its slot's end at the latest (an older run saved its running block cut at the clock, past
// that end): the seconds after it are time after the last moment known tracked.
void cutAtSlotEnd(TrackedActivity& block)
{
    if (block.start.is_special()) return;
    const ptime slotEnd = ActivityTracker::activitySlotEnd(block.start, loops::activityInterval());
    const ptime end = block.start + seconds(block.reading.tracked);
    if (end <= slotEnd) return;
    LOG_INFO("The pending block at " << logTime(block.start) << " reaches past its slot's end " << logTime(slotEnd)
                                     << ": cut there");
    block.adjustTracked(static_cast<uint16_t>((slotEnd - block.start).total_seconds()));
}

// The break policy id of the persisted trace: 0 for none; false when the text is not a number.
bool readBreakId(const std::string& text, unsigned long& id)
{
    id = 0;
    if (text.empty()) return true;
    if (text.size() > 10) return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    id = std::stoul(text);
    return id <= 0xFFFFFFFFul;
}

} // namespace

bool ActivityTracker::ResumeTracking(const time_duration& keepThreshold, const time_duration& discardThreshold,
                                     const ptime& at)
{
    // The open time is counted in whole seconds.
    const ptime now = at.is_special() ? Clock::NowSeconds()
                                      : ptime(at.date(), seconds(at.time_of_day().total_seconds()));
    const time_duration keep = keepThreshold.is_special() ? hours(6) : keepThreshold;
    const time_duration discard = discardThreshold.is_special() ? hours(6) : discardThreshold;
    TrackingBackend& backend = TrackingBackend::Instance();
    if (isTracking()) {
        // A sign-in while tracking: the trace is the running tracking's own, whose blocks it records itself.
        LOG_INFO("Tracking runs, nothing to resume");
        backend.startServices();
        return false;
    }
    // What the ended run left is of its own pass of the clock, which this run's reading reaches (a step back since is
    // found by the first start).
    const ClockPass ended = currentPass();
    // The latest reading the ended run saved, before this run's reading moves it.
    const ptime lastSeen = latestReading();
    observeClock(now, false);
    // Idle time an earlier run left unanswered is asked again first: no tracking resumes over it. A run that ended
    // while the user was away saw its idle time up to its last save: the time after it is open time, as that of a
    // tracking that ended without a stop.
    resumeIdleSpans(discard, now, lastSeen);
    struct Decided {
        ActivityTracker& tracker;
        ~Decided()
        {
            LockGuard time(tracker.timeLock);
            tracker.askedAgainResume.deciding = false;
        }
    } decided{*this};
    // A stop that was asked for and did not complete: every save of the trace keeps its mark, and the one that
    // ends the trace completes it (and reports it).
    ptime stoppedAt;
    const bool stopped = loadTrackingStopped(stoppedAt);
    if (stopped) noteUnendedStop(stoppedAt);
    const std::string sinceText = backend.GetState("tracking_since", "");
    if (sinceText.empty()) {
        if (stopped) saveTrackingSince(ptime());
        backend.startServices();
        return false;
    }
    ptime since = Utility::ParseRFC3339(sinceText);

    std::list<TrackedActivity> blocks;
    backend.LoadTrackingState(blocks);
    const bool pending = !blocks.empty();
    if (pending) {
        for (TrackedActivity& block : blocks) {
            cutAtSlotEnd(block);
            if (block.reading.tracked == 0) {
                LOG_DEBUG("Dropping empty pending activity at " << logTime(block.start));
                continue;
            }
            LOG_AUDIT("(PENDING_DETECTED) "
                      << "Detected pending actvity data. Start time: " << logTime(since)
                      << " Duration: " << durationText(seconds(block.reading.tracked)));
            pushActivity(block, ended);
            const ptime end = block.start + seconds(block.reading.tracked);
            if (since.is_not_a_date_time() || end > since) since = end;
        }
        notifyPendingActivity({}, TrackedActivity(), Clock::NowSeconds());
        saveTrackingSince(since);
    }
    // The last moment the previous run is known to have tracked: the start of its unrecorded time, the end of its
    // saved blocks, or a stop it was asked for. Its trace may be older than its end (a stop the disk refused looks
    // like a crash): nothing after that moment is counted as tracked.
    ptime knownUntil = since;
    if (stopped && !since.is_special() && stoppedAt > since) knownUntil = stoppedAt;
    if (since.is_special()) {
        LOG_AUDIT("(RESUME_INVALID) "
                  << "Start time is invalid.");
        saveTrackingSince(ptime());
        backend.startServices();
        return false;
    }

    ptime stop = stopped ? stoppedAt : now;
    // Blocks saved during the stop may reach past the time it was asked for: they already cover it.
    if (stopped && pending && stop < since) stop = since;
    // The thresholds judge this client's own open time, from its trace on.
    const time_duration duration = stop > since ? stop - since : seconds(0);
    const ptime open = openTimeStart(since);
    if (open != since && stop <= open) {
        LOG_INFO("Nothing left to resume: the open time up to " << logTime(open) << " is counted already");
        saveTrackingSince(ptime());
        backend.startServices();
        return false;
    }
    since = open;
    if (stop < since)
        LOG_INFO("The clock is behind the open time's start " << logTime(since) << " (now " << logTime(stop)
                                                              << "): nothing is open to keep");

    const Project project = getActiveProject(now);
    const Task task = getActiveTask();
    BreakInfo breakInfo;
    unsigned long breakId = 0;
    const bool breakReadable = readBreakId(backend.GetState("last_break", ""), breakId);
    if (!breakReadable || breakId != 0) {
        const BreakPolicy policy =
            breakReadable ? backend.GetBreakPolicy(static_cast<unsigned int>(breakId)) : BreakPolicy();
        static_cast<BreakPolicy&>(breakInfo) = policy;
        breakInfo.break_duration = policy.duration;
        const std::string startText = backend.GetState("last_break_start", "");
        breakInfo.break_start = startText.empty() ? ptime() : Utility::ParseRFC3339(startText);
        if (policy.break_id == 0 || breakInfo.break_start.is_special() || breakInfo.break_start > since) {
            LOG_AUDIT("(RESUME_INVALID_BREAK) "
                      << "Detected invalid break resume: " << backend.GetState("last_break", "") << " @ "
                      << backend.GetState("last_break_start", ""));
            // The open time is dropped, and said so.
            discardOpenTime({since, ended}, {openTimeEnd(since, stop), ended});
            saveTrackingSince(ptime());
            backend.startServices();
            return false;
        }
    }

    LOG_AUDIT("(RESUME_DETECTED) "
              << "Detected resume. Start time: " << logTime(since) << " Duration: " << durationText(duration));

    if (stopped) {
        LOG_AUDIT("(RESUME_FAILED_STOP) "
                  << "Auto keeping time lost due to error during stop tracking at: " << logTime(stop));
        if (!keepOpenTime({since, ended}, {openTimeEnd(since, stop), ended}, {knownUntil, ended}, project.id, task.id,
                          breakInfo))
            LOG_AUDIT("(RESUME_FAILED) "
                      << "Can't record time block.");
        saveTrackingSince(ptime());
        backend.startServices();
        return false;
    }
    if (duration < keep)
        return resumeResponse({since, ended}, {stop, ended}, true, true, project.id, task.id, breakInfo,
                              {knownUntil, ended});
    if (duration >= discard) {
        LOG_AUDIT("(RESUME_IGNORED) "
                  << "Duration > " << discard.hours()
                  << " hours. Not auto resuming tracking. StartTime: " << logTime(since));
        discardOpenTime({since, ended}, {openTimeEnd(since, stop), ended});
        saveTrackingSince(ptime());
        backend.startServices();
        return false;
    }
    LOG_AUDIT("(RESUME_NEEDS_CONFIRMATION) "
              << "Not auto resuming tracking. StartTime: " << logTime(since));
    // The prompt's watch knows how long it is out for in each pass of the clock: "keep" records nothing past the
    // last save of the ended run, and announces the rest. Asked on a clock behind that save, the answer says what
    // the automatic resume says of the time after it, and announces the time it was out for from here.
    ++resumePromptsOut;
    watchPrompts();
    const Moment behindAt = now < knownUntil ? Moment{now, ended} : Moment{};
    const auto answer = [this, since, ended, breakInfo, knownUntil,
                         behindAt](bool resume, bool keepTime, unsigned int projectId, unsigned int taskId) {
        --resumePromptsOut;
        resumeResponse({since, ended}, {ptime(), ended}, resume, keepTime, projectId, taskId, breakInfo,
                       {knownUntil, ended}, behindAt);
    };
    IdleAnswer resumeAnswer = answeredOnce(lifetime.bind(answer), "resume prompt");
    ResumePrompt.notify(since, project, task, std::move(resumeAnswer));
    return false;
}

bool ActivityTracker::HandleResumeResponse(const ptime& start, ptime stop, bool resume, bool keep,
                                           unsigned int projectId, unsigned int taskId, const BreakInfo& breakInfo,
                                           const ptime& knownUntil)
{
    const ClockPass pass = currentPass();
    return resumeResponse({start, pass}, {stop, pass}, resume, keep, projectId, taskId, breakInfo, {knownUntil, pass});
}

bool ActivityTracker::resumeResponse(const Moment& start, Moment stop, bool resume, bool keep, unsigned int projectId,
                                     unsigned int taskId, const BreakInfo& breakInfo, const Moment& knownUntil,
                                     const Moment& behindAt)
{
    if (!backendAvailable()) return false;
    TrackingBackend& backend = TrackingBackend::Instance();
    if (start.at.is_special()) {
        LOG_AUDIT("(RESUME_INVALID) "
                  << "Start time is invalid.");
        backend.startServices();
        return false;
    }
    if (stop.at.is_not_a_date_time()) {
        // Answered now: a clock set back since the latest reading began a new pass.
        stop = observeClock(Clock::NowSeconds(), !isTracking());
    }
    // The open time ends at the stop (empty on a clock behind the start), or where another client took over; the
    // tracking is then that client's, and nothing resumes here.
    const ptime takenOver = takenOverAt();
    Moment until = stop;
    if (stop.pass == start.pass)
        until.at = openTimeEnd(start.at, stop.at);
    else if (!takenOver.is_special())
        until = {std::max(start.at, takenOver), start.pass};
    // Asked on a clock behind that moment (answered in a pass begun since): the open time ends there, as the
    // automatic resume's does; the time the question was out for is measured from the restart, in the pass that
    // began after it, unless another client's tracking took that time over.
    std::vector<ClockPasses::Piece> outFor;
    if (stop.pass == knownUntil.pass && !knownUntil.at.is_special() && stop.at < knownUntil.at) {
        announceUnmeasured(knownUntil, stop.at);
    } else if (!behindAt.at.is_special() && behindAt.pass == knownUntil.pass && knownUntil.pass == start.pass) {
        announceUnmeasured(knownUntil, behindAt.at);
        if (stop.pass > behindAt.pass && takenOver.is_special())
            outFor = piecesBetween({behindAt.at, behindAt.pass + 1}, stop);
        until = {openTimeEnd(start.at, knownUntil.at), start.pass};
    }
    if (resume && !takenOver.is_special()) {
        LOG_INFO("Not resuming: another client's tracking began at " << logTime(until.at));
        resume = false;
    }
    if (keep) {
        if (!keepOpenTime(start, until, knownUntil, projectId, taskId, breakInfo)) {
            LOG_AUDIT("(RESUME_FAILED) "
                      << "Can't record time block.");
            // What could be recorded is recorded and the rest announced as discarded: the span is settled, and
            // a later resume from the same start would record it twice.
            saveTrackingSince(ptime());
            backend.startServices();
            return false;
        }
    }
    if (!keep) discardOpenTime(start, until);
    if (!outFor.empty())
        LOG_INFO("The time the resume was asked for, from " << logTime(behindAt.at) << " to " << logTime(stop.at)
                                                            << ", is not recorded either");
    discardPieces(outFor, NotificationSource::IDLE);
    saveTrackingSince(ptime());
    if (!resume) {
        backend.startServices();
        return false;
    }
    // The restart is a transition on the tracking's sequence; the services start afterwards, on this thread: they
    // take the backend's sign-in lock, which a sign-out holds while it waits for a transition to stop the tracking.
    const ptime restartAt = stop.at;
    const bool resumed = transition([=, this] {
        if (insideTracking()) {
            // Answered inside the ending tracking: the restart is queued behind its end.
            sequence.post([=, this] { restartAfterResume(projectId, taskId, breakInfo, keep, restartAt); });
            return true;
        }
        return restartAfterResume(projectId, taskId, breakInfo, keep, restartAt);
    });
    backend.startServices();
    return resumed;
}

bool ActivityTracker::keepOpenTime(const Moment& start, const Moment& stop, const Moment& knownUntil,
                                   unsigned int projectId, unsigned int taskId, const BreakInfo& breakInfo)
{
    // Recorded up to the last moment known tracked (in the ended run's pass); the rest is announced.
    const bool beforeStop = !knownUntil.at.is_special() && knownUntil.pass <= stop.pass &&
        (knownUntil.pass < stop.pass || knownUntil.at < stop.at);
    const Moment recordTo = !beforeStop                                               ? stop
        : knownUntil.pass == start.pass && knownUntil.at < start.at ? start
                                                                    : knownUntil;
    if (beforeStop)
        LOG_AUDIT("(RESUME_NOT_TRACKED) "
                  << "Not recording the time after the last moment the last run is known to have tracked: "
                  << logTime(recordTo.at) << " to " << logTime(stop.at));
    const std::vector<ClockPasses::Piece> kept = piecesBetween(start, recordTo);
    bool recorded = true;
    if (!kept.empty()) {
        const bool work = breakInfo == BreakInfo();
        const bool refused = work &&
            timeBlockRefusal(projectId, taskId, NotificationSource::RESUMED, kept) != NotificationSource::NONE;
        const uint32_t flags =
            sessionFeatureFlags() | projectFeatureFlagsById(projectId) | SessionFeatures::ResumedTime;
        recorded = !refused && recordPieces(kept, projectId, taskId, breakInfo, flags, reportInterval());
    }
    discardOpenTime(recordTo, stop);
    return recorded;
}

void ActivityTracker::announceUnmeasured(const Moment& knownUntil, const ptime& now)
{
    // What the ended run's own readings measure of that time is announced: up to the latest one it saved.
    ptime latest;
    {
        LockGuard ledgerGuard(ledgerLock);
        if (passes.current() == knownUntil.pass) latest = passes.latest();
    }
    LOG_AUDIT("(RESUME_NOT_TRACKED) "
              << "Not recording the time after the last moment the last run is known to have tracked: "
              << logTime(knownUntil.at) << "; the clock reads " << logTime(now)
              << ", behind it, so how long that time lasted could not be measured");
    const ptime measuredTo = !latest.is_special() && latest > knownUntil.at ? latest : knownUntil.at;
    // A notice comes in every case: of no second when none could be measured.
    if (discardSpan(knownUntil.at, measuredTo, NotificationSource::IDLE, knownUntil.pass) <= seconds(0))
        TimeDiscarded.notify(seconds(0), NotificationSource::IDLE);
}

void ActivityTracker::discardOpenTime(const Moment& since, const Moment& stop)
{
    // Announced as idle time: time without input seen, which the user texts have words for. Seconds recorded
    // already by the pass, by the pending blocks or before a crash, are not announced again.
    discardPieces(piecesBetween(since, stop), NotificationSource::IDLE);
}

bool ActivityTracker::restartAfterResume(unsigned int projectId, unsigned int taskId, const BreakInfo& breakInfo,
                                         bool keep, const ptime& stop)
{
    if (isTracking()) {
        LOG_AUDIT("(RESUME_FAILED) "
                  << "Tracking already started?");
        return false;
    }
    bool stopAnswered = false;
    {
        LockGuard time(timeLock);
        stopAnswered = askedAgainResume.deciding && askedAgainResume.stopped;
    }
    if (stopAnswered) {
        LOG_INFO("An idle prompt asked again after the restart was answered \"stop\": the tracking does not resume");
        return true;
    }
    TrackingBackend& backend = TrackingBackend::Instance();
    const Project project = backend.GetProject(projectId);
    const Task task = backend.GetTask(taskId);
    const bool work = breakInfo == BreakInfo();
    if (work && !project.empty()) {
        StartTracking(project, task, NotificationSource::RESUMED, stop, ptime());
    } else if (!work && keep) {
        {
            LockGuard state(stateLock);
            assignBreakInfo(breakInfo);
        }
        startSessionNow(setupBreakTracker(NotificationSource::USER, stop), stop);
    }
    if (isTracking()) {
        // Resumed on its own over the prompts asked again: a "stop" answered to one of them ends it.
        LockGuard time(timeLock);
        if (askedAgainResume.deciding) askedAgainResume.tracking = generation;
    }
    return true;
}

void ActivityTracker::stopAskedAgainResume(const ptime& at)
{
    {
        LockGuard time(timeLock);
        if (askedAgainResume.deciding)
            askedAgainResume.stopped = true; // seen by the restart, unless it resumed already
        else if (askedAgainResume.tracking == 0)
            return;
    }
    // On the sequence, after the restart's own start, if it comes.
    stopWhen(NotificationSource::USER, at, [this] {
        uint64_t resumed = 0;
        {
            LockGuard time(timeLock);
            resumed = askedAgainResume.tracking;
        }
        if (resumed == 0 || resumed != generation || !isTracking()) return false;
        LOG_INFO("An idle prompt asked again after the restart was answered \"stop\": the tracking the restart "
                 "resumed ends");
        return true;
    });
}

} // namespace Kestrion
