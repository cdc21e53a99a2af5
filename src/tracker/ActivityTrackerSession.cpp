// The session set-up and loop: session functions for the main, break and idle sessions, the "Tracking" work
// item that steps the running one once a second, and its stop.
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

#include <boost/core/demangle.hpp>
#include <boost/thread/thread.hpp>

#include <mutex>
#include <thread>
#include <typeinfo>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using core::tracker::Session;

namespace {

// The reason a tracking ends with when its session failed without being asked to stop.
constexpr NotificationSource FailedSessionReason = NotificationSource::SHUTDOWN;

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

WorkScheduler::Work ActivityTracker::currentTrackingWork()
{
    LockGuard lock(workMutex);
    return trackingWork;
}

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
    {
        LockGuard time(timeLock);
        trackingStart = lastActivityEnd = session.start;
    }
    TrackingStateChanged.notify(true, session.project, session.task, session.limit_info, session.break_info,
                                session.source);
    TrackingBackend::Instance().queueTrackingState(
        TrackingStateData(true, session.project.id, session.task.id, session.source, Clock::Now()));
    if (session.is_break)
        LOG_AUDIT("(START_BREAK) "
                  << "Break Started: " << sessionText(session) << " by [" << to_string(session.source) << "]");
    else
        LOG_AUDIT("(START_TRACKING) "
                  << "Tracking Started: " << sessionText(session) << " by [" << to_string(session.source) << "]");
    saveTrackingSince(session.activity_start);
    saveLastTracked();

    return [this, session = std::move(session)](const ptime& now, NotificationSource source) mutable {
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
            // Idle time is recorded only when the user keeps it: nothing of it is saved as unsent, and a resume
            // after a crash starts where the recorded time ended.
            idle.last_pending_notify = ptime(boost::posix_time::pos_infin);
            session = std::move(idle);
            saveTrackingSince(idleStart);
            return false;
        }
        endTracking(session, now);
        return true;
    };
}

void ActivityTracker::endTracking(const Session& session, const ptime& now)
{
    const NotificationSource reason = session.stop_reason;
    TrackingBackend& backend = TrackingBackend::Instance();
    if (reason == NotificationSource::RESUME_LATER) {
        LOG_INFO("Will resume tracking on next login");
        saveTrackingSince(now + seconds(1));
    } else {
        saveTrackingSince(ptime());
    }
    backend.refreshLimits();

    unsigned int projectId = 0;
    {
        LockGuard state(stateLock);
        projectId = activeProject.id;
    }
    const Project refreshed = backend.GetProject(projectId);
    const LimitInfo refreshedLimits = backend.GetLimitInfo(refreshed, now);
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
    backend.queueTrackingState(TrackingStateData(false, 0, 0, reason, now));
    backend.notifyUploader();
    if (session.is_break)
        LOG_AUDIT("(STOP_BREAK) "
                  << "Break Stopped: " << sessionText(session) << " by [" << to_string(reason) << "]");
    else
        LOG_AUDIT("(STOP_TRACKING) "
                  << "Tracking Stopped: " << sessionText(session) << " by [" << to_string(reason) << "]");
}

bool ActivityTracker::onTrackingThread()
{
    return tickThread.load() == std::this_thread::get_id() || currentTrackingWork().isCurrentThread();
}

bool ActivityTracker::deferUntilTrackingEnds(std::function<void()> function)
{
    const WorkScheduler::Work work = currentTrackingWork();
    if (!work.valid() || !work.isCurrentThread()) return false;
    work.onFinished([function = std::move(function)](const WorkScheduler::Work&) { function(); });
    return true;
}

bool ActivityTracker::startSession(session_function_t function, const ptime& now)
{
    if (tickThread.load() == std::this_thread::get_id()) {
        // Inside a tick of the running session: replacing its function would pull it from under that tick.
        LOG_ERROR("A tracking session cannot start inside the running one; ignored");
        return false;
    }
    LockGuard transition(transitionMutex);
    sessionFunction = std::move(function);
    ownLoop = false;
    if (runSession(now)) return false;
    workDefinition.work([this] { sessionTrackingLoop(); }).name("Tracking");
    WorkScheduler::Work started;
    {
        // Stored before the item can ask for it: a loop interrupts its own item through this handle.
        LockGuard lock(workMutex);
        trackingWork = started = workDefinition.start();
    }
    if (started.valid()) return true;
    // The scheduler refuses work while it stops: end the tracking that the first call announced.
    LOG_INFO("Tracking work item refused, ending the tracking");
    stopSession(now, FailedSessionReason);
    return false;
}

bool ActivityTracker::runSession(const ptime& now)
{
    if (!sessionFunction) return false;
    deferredStop = NotificationSource::NONE;
    tickThread = std::this_thread::get_id();
    bool ended = false;
    try {
        ended = sessionFunction(now, NotificationSource::NONE);
    } catch (...) {
        tickThread = std::thread::id();
        throw;
    }
    tickThread = std::thread::id();
    // A stop asked for from inside the tick (a subscriber on this thread) ends the session now.
    const NotificationSource stop = deferredStop.exchange(NotificationSource::NONE);
    if (!ended && stop != NotificationSource::NONE) ended = (sessionFunction(now, stop), true);
    if (ended) sessionFunction = nullptr;
    return ended;
}

void ActivityTracker::sessionTrackingLoop()
{
    LOG_DEBUG("Break Tracking Thread Start: ");
    try {
        for (;;) {
            const ptime tick = Clock::Now();
            if (ownLoop) {
                // One call runs the whole tracking; the loop waits and ends itself.
                runSession(tick);
                break;
            }
            {
                // A stop requested during a tick takes effect in the wait that follows it.
                boost::this_thread::disable_interruption uninterrupted;
                if (runSession(tick)) break;
            }
            Platform::Instance().SleepUntil(tick + seconds(1));
        }
    } catch (const boost::thread_interrupted&) {
        LOG_DEBUG("Break Tracking Thread Interrupted");
        boost::this_thread::disable_interruption uninterrupted;
        stopSession(Clock::Now(), trackingSource_.load());
    }
    LOG_DEBUG("Break Tracking Thread Exited");
}

void ActivityTracker::stopSession(const ptime& now, NotificationSource reason)
{
    if (tickThread.load() == std::this_thread::get_id()) {
        // Called from inside the running tick: the function cannot end itself while it runs. A loop that runs
        // the whole tracking ends at its next wait.
        trackingSource_ = reason;
        if (ownLoop) {
            currentTrackingWork().interrupt();
            return;
        }
        deferredStop = reason;
        return;
    }
    const WorkScheduler::Work work = currentTrackingWork();
    if (work.valid() && !work.isCurrentThread()) {
        trackingSource_ = reason;
        LOG_DEBUG("Stop activity thread");
        work.interrupt();
        LOG_DEBUG("Waiting for activity thread");
        work.join();
        // A work item that ended through an exception leaves the function set: end it here.
    }
    if (sessionFunction) {
        session_function_t function = std::move(sessionFunction);
        sessionFunction = nullptr;
        function(now, reason);
    }
}

} // namespace Kestrion
