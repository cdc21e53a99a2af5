// The session set-up and loop: session functions for the main, break and idle sessions, the tick on the tracker's
// sequence that steps the running one once a second, and its stop.
#include "tracker/ActivityTracker.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "model/TrackingStateData.h"
#include "platform/Platform.h"
#include "tracker/ExtensionSets.h"
#include "tracker/Session.h"
#include "tracker/SessionFeatures.h"
#include "tracker/TrackingBackend.h"
#include "tracker/TrackingLoopSupport.h"

#include <boost/core/demangle.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <typeinfo>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using core::tracker::Session;

namespace {

// The reason a tracking ends with when its session failed without being asked to stop.
constexpr NotificationSource FailedSessionReason = NotificationSource::SHUTDOWN;

// How long a caller elsewhere waits for a transition on the sequence.
constexpr std::chrono::seconds TransitionBound{60};

void logSessionFailure(const std::exception* e)
{
    if (e)
        LOG_ERROR("Exception occurred, ignoring : " << boost::core::demangle(typeid(*e).name()) << " " << e->what());
    else
        LOG_ERROR("Exception occurred, ignoring : unknown exception");
}

std::string sessionText(const Session& session)
{
    std::string text = "[" + session.project.name + ":" + std::to_string(session.task.id);
    if (session.is_break) text += " / " + session.break_info.name;
    return text + "]";
}

} // namespace

session_function_t ActivityTracker::setupWorkTracker(NotificationSource source, const ptime& start)
{
    Session session(*this, start, source, 0u);
    session.install(core::tracker::sets::mainSet());
    return setupTracker(std::move(session));
}

session_function_t ActivityTracker::setupBreakTracker(NotificationSource source, const ptime& start)
{
    Session session(*this, start, source, 0u);
    session.install(core::tracker::sets::breakSet());
    return setupTracker(std::move(session));
}

session_function_t ActivityTracker::setupIdleTracker(NotificationSource source, const ptime& start)
{
    Session session(*this, start, source, sessionFeatureFlags() | SessionFeatures::IdleTime);
    session.install(core::tracker::sets::idle());
    return setupTracker(std::move(session));
}

session_function_t ActivityTracker::setupTracker(Session session)
{
    trackingSource_ = session.source;
    LOG_DEBUG("Break Tracking Session Start: " << Utility::FormatRFC3339(session.start, false));
    noteTrackingStart(session.start);
    TrackingStateChanged.notify(true, session.project, session.task, session.limit_info, session.break_info,
                                session.source);
    TrackingBackend& backend = TrackingBackend::Instance();
    try {
        backend.queueTrackingState(
            TrackingStateData(true, session.project.id, session.task.id, session.source, Clock::Now()));
        if (session.is_break)
            LOG_AUDIT("(START_BREAK) "
                      << "Break Started: " << sessionText(session) << " by [" << to_string(session.source) << "]");
        else
            LOG_AUDIT("(START_TRACKING) "
                      << "Tracking Started: " << sessionText(session) << " by [" << to_string(session.source) << "]");
        saveTrackingStarted(session.activity_start);
    } catch (...) {
        // The start announced a tracking that will not run: what it persisted and told goes back, the stopped
        // state with the save that carries it on a full disk.
        saveTrackingEnded(ptime(), TrackingStateData(false, 0, 0, NotificationSource::NONE, Clock::Now()));
        trackingSource_ = NotificationSource::NONE;
        TrackingStateChanged.notify(false, session.project, session.task, session.limit_info, session.break_info,
                                    NotificationSource::NONE);
        throw;
    }

    return [this, session = std::move(session), finished = false](const ptime& now,
                                                                  NotificationSource source) mutable {
        if (finished) return true; // its end was carried out (and announced) already
        bool ended = false, failed = false;
        try {
            ended = session.process(now, source);
        } catch (const std::exception& e) {
            logSessionFailure(&e);
            failed = true;
        } catch (...) {
            logSessionFailure(nullptr);
            failed = true;
        }
        if (!ended && !failed) return false; // still running
        if (failed) {
            // End the failed session with an error outcome, so that its stop is still announced and reported.
            const NotificationSource reason = source != NotificationSource::NONE ? source : FailedSessionReason;
            try {
                if (session.stop_reason == NotificationSource::NONE) session.process(now, reason);
            } catch (const std::exception& e) {
                logSessionFailure(&e);
            } catch (...) {
                logSessionFailure(nullptr);
            }
            if (session.stop_reason == NotificationSource::NONE) session.stop_reason = reason;
        }
        if (session.stop_reason == NotificationSource::IDLE_DETECTED) {
            ptime idleStart;
            {
                LockGuard time(timeLock);
                idleStart = std::max(session.start, lastActivityEnd);
            }
            Session idle(*this, idleStart, NotificationSource::IDLE, sessionFeatureFlags() | SessionFeatures::IdleTime);
            idle.install(core::tracker::sets::idle());
            // Idle time is recorded only when the user keeps it: nothing of it is saved as unsent, and the trace
            // says that the user is away from idleStart on.
            idle.last_pending_notify = ptime(boost::posix_time::pos_infin);
            const ptime second = loops::wholeSecond(now);
            idle.latest_tick = std::max(second, session.latest_tick.is_special() ? second : session.latest_tick);
            session = std::move(idle);
            saveTrackingIdle(idleStart, now);
            return false;
        }
        finished = true;
        endTracking(session, now);
        return true;
    };
}

void ActivityTracker::endTracking(const Session& session, const ptime& now)
{
    const NotificationSource reason = session.stop_reason;
    TrackingBackend& backend = TrackingBackend::Instance();
    // The end is announced whatever the disk or the backend say: every step before the announcement is kept or
    // logged, never thrown. The stopped state is queued with the end's last save, which on a full disk goes over
    // the reserve and carries what its queue's file lacks.
    const TrackingStateData report(false, 0, 0, reason, now);
    if (reason == NotificationSource::RESUME_LATER) {
        LOG_INFO("Will resume tracking on next login");
        // The resume goes on from the end of the last block: no second between is lost.
        ptime since = std::max(now, session.start);
        if (!session.latest_tick.is_special()) since = std::max(since, session.latest_tick);
        saveTrackingEnded(since, report);
    } else {
        saveTrackingEnded(ptime(), report);
    }
    unsigned int projectId = 0;
    {
        LockGuard state(stateLock);
        projectId = activeProject.id;
    }
    Project refreshed = session.project;
    LimitInfo refreshedLimits = session.limit_info;
    try {
        backend.refreshLimits();
        refreshed = backend.GetProject(projectId);
        refreshedLimits = backend.GetLimitInfo(refreshed, now);
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to refresh the project and limits at the end of the tracking");
    }
    Project project;
    Task task;
    LimitInfo limits;
    BreakInfo ended;
    {
        LockGuard state(stateLock);
        trackingSource_ = reason;
        activeProject = refreshed;
        if (activeProject.empty()) activeTask = Task();
        limitInfo = refreshedLimits;
        ended = breakInfo;
        assignBreakInfo(BreakInfo());
        project = activeProject;
        task = activeTask;
        limits = limitInfo;
    }
    TrackingStateChanged.notify(false, session.project.id != project.id ? session.project : project, session.task,
                                limits, ended, reason);
    ActiveProjectChanged.notify(project, task, limits, BreakInfo());
    backend.notifyUploader();
    if (session.is_break)
        LOG_AUDIT("(STOP_BREAK) "
                  << "Break Stopped: " << sessionText(session) << " by [" << to_string(reason) << "]");
    else
        LOG_AUDIT("(STOP_TRACKING) "
                  << "Tracking Stopped: " << sessionText(session) << " by [" << to_string(reason) << "]");
}

bool ActivityTracker::transition(const std::function<bool()>& function)
{
    if (sequence.onSequence()) return function();
    // What the transition throws passes to its caller, as when it ran on the caller's thread.
    const auto failure = std::make_shared<std::exception_ptr>();
    // A stop of the scheduler ends the sequence between two tasks, not inside this one.
    const auto result = sequence.call(
        [this, function, failure] {
            boost::this_thread::disable_interruption uninterrupted;
            beginWork(Clock::Now()); // a start's work begins here
            try {
                return function();
            } catch (...) {
                *failure = std::current_exception();
                return false;
            }
        },
        TransitionBound);
    if (result.value) {
        if (*failure) std::rethrow_exception(*failure);
        return *result.value;
    }
    if (result.end == Sequence::CallEnd::Withdrawn)
        LOG_ERROR("A change of the tracking did not begin within " << TransitionBound.count()
                                                                   << " s; withdrawn, it does not run");
    else if (result.end == Sequence::CallEnd::Running)
        LOG_ERROR("A change of the tracking did not end within " << TransitionBound.count()
                                                                 << " s; it goes on without its caller");
    return false;
}

bool ActivityTracker::startSession(session_function_t function, const ptime& now)
{
    return transition([this, function = std::move(function), now]() mutable {
        return startSessionNow(std::move(function), now);
    });
}

bool ActivityTracker::startSessionNow(session_function_t function, const ptime& now)
{
    if (phase != Phase::None) {
        // Inside a call of the running session: replacing its function would pull it from under that call.
        LOG_ERROR("A tracking session cannot start inside the running one; ignored");
        return false;
    }
    sessionFunction = std::move(function);
    stopPending = false;
    bool ended = false;
    {
        phase = Phase::FirstCall;
        struct Reset {
            Phase& phase;
            ~Reset() { phase = Phase::None; }
        } reset{phase};
        ended = sessionFunction(now, NotificationSource::NONE);
    }
    // A stop asked inside the first call (a subscriber) ends the session now.
    if (!ended && stopPending) ended = (sessionFunction(now, stopReason), true);
    stopPending = false;
    if (ended) {
        sessionFunction = nullptr;
        return false;
    }
    if (scheduler.stopping()) {
        // The scheduler refuses work while it stops: end the tracking that the first call announced.
        LOG_INFO("Tracking work item refused, ending the tracking");
        session_function_t ending = std::move(sessionFunction);
        sessionFunction = nullptr;
        ending(now, FailedSessionReason);
        return false;
    }
    endWork(); // the start's saves and waits are the tracking's own work
    const uint64_t started = ++generation;
    tracking_ = Tracking::Starting;
    sequence.post([this, started] { tick(started); });
    return true;
}

bool ActivityTracker::runTick(const ptime& now)
{
    if (!sessionFunction) return false;
    phase = Phase::Tick;
    tickNow = now;
    struct Reset {
        Phase& phase;
        ~Reset() { phase = Phase::None; }
    } reset{phase};
    if (!sessionFunction(now, NotificationSource::NONE)) return false;
    sessionFunction = nullptr;
    return true;
}

void ActivityTracker::tick(uint64_t ofTracking)
{
    if (ofTracking != generation || tracking_ == Tracking::Stopped) return;
    boost::this_thread::disable_interruption uninterrupted; // a stop of the scheduler waits for the tick's end
    if (tracking_ == Tracking::Starting) LOG_DEBUG("Break Tracking Thread Start: ");
    tracking_ = Tracking::Running;
    nextTick = 0;
    const ptime now = Clock::Now();
    beginWork(now);
    stopPending = false;
    bool ended = false;
    try {
        ended = runTick(now);
    } catch (const std::exception& e) {
        // A tick that failed ends its session now, with the session's own reason, announced like any end.
        LOG_ERROR("The tracking failed in its tick: " << e.what());
        endFailedTick(now);
        return;
    } catch (...) {
        LOG_ERROR("The tracking failed in its tick");
        endFailedTick(now);
        return;
    }
    // The tick has found its own step back of the clock, if any; one it has not (it ended) begins a pass here.
    observeClock(now, true);
    endWork();
    if (ended) {
        trackingEnded();
        return;
    }
    // A stop asked inside the tick has been posted as the next task; the tick after it would find nothing.
    if (stopPending) return;
    // A second after this tick began, or after the clock when it was set back meanwhile (the sequence would not move
    // a time behind the post's reading back with it).
    nextTick = sequence.postWithin([this, ofTracking] { tick(ofTracking); }, now + seconds(1), seconds(1));
}

void ActivityTracker::beginWork(const ptime& reading)
{
    workBegan = reading;
    workBeganSteady = Clock::Steady();
}

ptime ActivityTracker::trackingWorkReached() const
{
    if (workBegan.is_special()) return workBegan;
    const boost::posix_time::time_duration ran = Clock::Steady() - workBeganSteady;
    return std::min(ran > seconds(0) ? workBegan + ran : workBegan, Clock::Now());
}

ptime ActivityTracker::trackingWorkEnd() const
{
    if (workEnd.is_special() || stopAskedSteady.is_special() || workEndSteady <= stopAskedSteady) return workEnd;
    // The stop was asked while that work ran, or before it began: it reached no further than the stop.
    const ptime end = workEnd - (workEndSteady - stopAskedSteady);
    return end > workEndFrom ? end : workEndFrom;
}

void ActivityTracker::endWork()
{
    if (workBegan.is_special()) return;
    workEnd = trackingWorkReached();
    workEndSteady = Clock::Steady();
    workEndFrom = workBegan;
    observeClock(workEnd, false);
}

void ActivityTracker::endFailedTick(const ptime& now)
{
    endSession(now, FailedSessionReason);
    trackingEnded();
}

// Ends the running session with its reason, once; a failure part way is logged: the tracking has ended all the
// same (the stop that asked for it succeeds).
void ActivityTracker::endSession(const ptime& now, NotificationSource reason)
{
    session_function_t function = std::move(sessionFunction);
    sessionFunction = nullptr;
    if (!function) return;
    phase = Phase::Ending;
    struct Reset {
        Phase& phase;
        ~Reset() { phase = Phase::None; }
    } reset{phase};
    try {
        function(now, reason);
    } catch (const std::exception& e) {
        LOG_ERROR("The end of the tracking failed: " << e.what());
    } catch (...) {
        LOG_ERROR("The end of the tracking failed");
    }
}

void ActivityTracker::trackingEnded()
{
    if (nextTick != 0) sequence.cancel(nextTick);
    nextTick = 0;
    ++generation;
    stopPending = false;
    // The prompts out (the idle one the end raised) are watched from now on: the watch is on before the tracking
    // reads as ended (its first look comes on this sequence, after it).
    if (promptsOut()) watchPrompts();
    tracking_ = Tracking::Stopped;
    LOG_DEBUG("Break Tracking Thread Exited");
}

void ActivityTracker::stopSession(const ptime& now, NotificationSource reason)
{
    switch (phase) {
    case Phase::FirstCall:
        trackingSource_ = reason;
        stopPending = true;
        stopReason = reason;
        return;
    case Phase::Tick: {
        // The function cannot end itself while it runs: its end is the next task.
        trackingSource_ = reason;
        stopReason = reason;
        if (stopPending) return;
        stopPending = true;
        const uint64_t ofTracking = generation;
        sequence.post([this, ofTracking] {
            boost::this_thread::disable_interruption uninterrupted;
            if (ofTracking == generation && tracking_ != Tracking::Stopped) endRunning(tickNow, stopReason);
        });
        return;
    }
    case Phase::Ending:
        return; // it ends already
    case Phase::None:
        break;
    }
    if (tracking_ != Tracking::Stopped) {
        trackingSource_ = reason;
        // The tracking ends where the stop was asked, not where the work ahead of it (its own saves, a held tick)
        // let it run.
        endRunning(now.is_special() ? Clock::Now() : now, reason);
    } else if (sessionFunction) {
        // A tick that failed left the function set: end it here.
        session_function_t function = std::move(sessionFunction);
        sessionFunction = nullptr;
        function(now, reason);
    }
}

void ActivityTracker::endRunning(const ptime& now, NotificationSource reason)
{
    if (tracking_ == Tracking::Starting) {
        // Its first tick has not run yet: it runs before the end, which it then meets at once.
        tracking_ = Tracking::Running;
        stopPending = true;
        stopReason = reason;
        bool ended = true;
        try {
            ended = runTick(Clock::Now());
        } catch (const std::exception& e) {
            LOG_ERROR("The first tick of the tracking failed: " << e.what());
        }
        if (ended) {
            trackingEnded();
            return;
        }
    }
    LOG_DEBUG("Stop activity thread");
    endSession(now, reason);
    trackingEnded();
}

} // namespace Kestrion
