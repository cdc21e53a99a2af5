#include "tracker/LegacyTrackingLoop.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "model/TrackingStateData.h"
#include "platform/Platform.h"
#include "providers/GrabberInfo.h"
#include "tracker/ActivityTracker.h"
#include "tracker/LocationController.h"
#include "tracker/LogTime.h"
#include "tracker/SessionFeatures.h"
#include "tracker/TrackingBackend.h"
#include "tracker/TrackingLoopSupport.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <limits>
#include <mutex>

namespace Kestrion {

using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
namespace Features = SessionFeatures;

namespace {

const time_duration InactivityLimit = minutes(30);
const time_duration PendingReportEvery = seconds(10);

// The answer callback of the loop's idle prompt: carries the answer out with the times captured when it was made,
// while the tracker lives.
IdleAnswer legacyIdleAnswer(ActivityTracker& tracker, const Lifetime& lifetime, int interval, const ptime& idleStart,
                            const ActivityTracker::Moment& wake)
{
    return ActivityTracker::answeredOnce(
        lifetime.bind([&tracker, interval, idleStart, wake](bool keepIdle, bool stopTracking, unsigned int projectId,
                                                            unsigned int taskId) {
            tracker.handleIdleAnswer(projectId, taskId, interval, idleStart, wake, Clock::NowSeconds(), keepIdle,
                                     stopTracking);
        }),
        "idle prompt");
}


} // namespace

LegacyTrackingLoop::LegacyTrackingLoop(ActivityTracker& tracker, NotificationSource source, const ptime& start)
    : TrackingLoopSupport(tracker, source), platform(Platform::Instance()), location(nullptr), start(start)
{}

bool LegacyTrackingLoop::begin(const ptime& reading)
{
    return beginTracking([this, reading] {
        setUp(reading);
        return iteration(reading) == Step::Leave;
    });
}

bool LegacyTrackingLoop::step(const ptime& reading)
{
    return protectedStep([this, reading] { return iteration(reading) == Step::Leave; });
}

void LegacyTrackingLoop::stop(const ptime& at)
{
    protectedStep([this, at] {
        stopByInterruption(at);
        return true;
    });
}

void LegacyTrackingLoop::setUp(const ptime& reading)
{
    LOG_DEBUG("Tracking Thread Start: " << Utility::FormatRFC3339(start, false));
    tracker.noteTrackingStart(start);
    TrackingBackend& backend = TrackingBackend::Instance();
    location = backend.GetLocationController();

    now = loops::wholeSecond(reading);
    // The slots below are of the start's reading, which the clock has reached (the tracker's latest reading, when
    // later): a clock behind it at the first iteration is a step back from it, as at any later one.
    latest = tracker.latestReading();
    if (!start.is_special() && (latest.is_special() || loops::wholeSecond(start) > latest))
        latest = loops::wholeSecond(start);
    // A start clamped ahead of a clock set back: no idle time before the start.
    lastInput = start.is_special() ? now : std::max(now, start);
    lastPendingReport = now - PendingReportEvery;
    LOG_DEBUG("Read Config");
    interval = loops::activityInterval();
    project = tracker.getActiveProject(now);
    task = tracker.getActiveTask();
    limit = tracker.getLimitInfo(now);
    breakInfo = tracker.getBreakInfo();
    window = tracker.automaticWindow(project, start);
    frequency = project.metadata.screen_frequency;
    idleTimeout = project.metadata.idle_timeout;
    idleThreshold = std::max<int>(static_cast<int>(idleTimeout), 60);
    clientsAllowed = project.metadata.clients_allowed;
    clientKind = static_cast<uint32_t>(platform.GetClientType());

    LOG_DEBUG("Activity Interval: " << interval << " Screen Frequency: " << frequency
                                    << " Idle Timeout: " << idleTimeout);
    if (frequency == 0) LOG_DEBUG("Screen shots are disabled for project : " << project.name);
    const int32_t apps = project.metadata.app_tracking;
    LOG_DEBUG("Application Tracking: " << (apps == 0 ? "None" : apps == 2 ? "App + Url" : "App"));

    t = now;
    // The first block starts at the tracking's start, which a start clamps behind the recorded time.
    ActivityTracker::CalculateActivitySlot(start.is_special() ? t : start, interval, slotStart, slotEnd, true);
    LOG_DEBUG("Activity Start: " << logTime(slotStart));
    LOG_DEBUG("Activity Next: " << logTime(slotEnd));
    if (frequency != 0)
        ActivityTracker::CalculateScreenSlot(t, interval, static_cast<int>(frequency), screenSlot, screenDue);
    LOG_DEBUG("Screen Slot: " << logTime(screenSlot));
    LOG_DEBUG("Screen Next: " << logTime(screenDue));

    TrackingStateChanged.notify(true, project, task, limit, breakInfo, source);
    backend.queueTrackingState(TrackingStateData(true, project.id, task.id, source, Clock::Now()));
    backend.notifyUploader();
    if (location) location->setTrackedProject(project.id, task.id);
    LOG_AUDIT("(START) "
              << "Tracking Started: " << shown() << " by [" << to_string(source) << "]");

    bool m = false, k = false;
    inputWorks = platform.GetActivity(m, k, ptime());
    core::providers::impl::GrabberInfo probe;
    applicationsWork = platform.GetActiveApplication(probe, false);
    const int supported = platform.GetSupportedFeatures();
    locationSupported = (supported & Platform::FEATURE_LOCATION) != 0;
    screenshotsSupported = (supported & Platform::FEATURE_SCREENSHOTS) != 0;
    autoStartStopSupported = platform.IsFeatureSupported(Platform::FEATURE_AUTO_START_STOP);

    tracker.saveTrackingStarted(slotStart);

    features = tracker.sessionFeatureFlags();
    if (screenshotsSupported && frequency != 0 && platform.IsFeatureRestricted(Platform::FEATURE_SCREENSHOTS))
        features |= Features::ScreenshotsRestricted;
}

LegacyTrackingLoop::Step LegacyTrackingLoop::iteration(const ptime& reading)
{
    t = reading;
    now = loops::wholeSecond(reading);
    // The loop's own work since the latest iteration (saves, waits for a lock) held it, and so was seen by it.
    latest = loops::latestSeen(latest, tracker.trackingWorkEnd());
    if (!latest.is_special() && now < latest && clockSetBack() == Step::Leave) return Step::Leave;
    if (untrackedGap(now) && clockSetForward() == Step::Leave) return Step::Leave;
    if (latest.is_special() || now > latest) latest = now;
    const uint32_t shownFeatures = ActivityTracker::requiredFeatureMask(features);
    project = tracker.getActiveProject(now);
    limit = tracker.getLimitInfo(now);
    breakInfo = tracker.getBreakInfo();
    ProjectLimitsChanged.notify(project, limit);
    TrackingUpdated.notify(project, task, limit, breakInfo, shownFeatures);

    projectChanges();
    const ptime lockedUntil = project.metadata.locked_until;
    if (!lockedUntil.is_special() && lockedUntil >= now) {
        LOG_AUDIT("(TRACKING_STOPPED) "
                  << "Stop tracking of project(" << project.id
                  << ") because the timesheet for the project is locked until " << logTime(lockedUntil));
        tracker.trackingSource_ = NotificationSource::TIMESHEET;
        return Step::Leave;
    }
    checkLocation();
    features = (features & ~Features::RequirementMask) | tracker.projectFeatureFlags(project);
    activity.reading.flags = features;
    checkConsents();

    mouse = keyboard = false;
    if (inputWorks) platform.GetActivity(mouse, keyboard, ptime());
    active = mouse || keyboard;
    screenInactive = platform.IsScreenSaverRunning();

    if (stopAsked()) return Step::Sleep;
    return idle ? whileIdle() : whileActive();
}

LegacyTrackingLoop::Step LegacyTrackingLoop::whileIdle()
{
    const long away = (t - lastInput).total_seconds();
    if (active) {
        LOG_DEBUG("Woken up from idling");
        tracker.idleSeconds = away + 1;
        LOG_AUDIT("(IDLE_WAKE) "
                  << "User returned from idle while tracking : " << shown() << " after " << away << " seconds");
        const ptime idleStart = lastInput + seconds(1);
        const ActivityTracker::Moment wake = tracker.momentAt(now); // whole seconds, as a start is noted
        tracker.noteIdleWake(idleStart, wake);
        IdleAnswer answer = legacyIdleAnswer(tracker, tracker.lifetime, interval, idleStart, wake);
        if (idleDetectionApplies())
            IdlePrompt.notify(idleStart, project, task, answer);
        else
            answer(true, false, project.id, task.id); // inside this tick: queued behind the end of this tracking
        tracker.trackingSource_ = NotificationSource::IDLE;
        return Step::Leave;
    }
    tracker.noteStillAway(now);
    if (window.kind == 3 && (screenInactive || t - lastInput > InactivityLimit + seconds(idleThreshold))) {
        LOG_AUDIT("(AUTO_START_NO_ACTIVTY) "
                  << "Inactivity timeout detected (while idle) : " << shown() << " after " << away
                  << " seconds. Screen Inactive: " << (screenInactive ? 1 : 0));
        discardIdleTime(endsWhereTheWorkReached());
        tracker.trackingSource_ = NotificationSource::AUTO_START_STOP;
        return Step::Leave;
    }
    return Step::Sleep;
}

LegacyTrackingLoop::Step LegacyTrackingLoop::whileActive()
{
    if (!idleDetected()) {
        if (inactivityStop() == Step::Leave) return Step::Leave;
        post();
        if (rollSlots() == Step::Leave) return Step::Leave;
        everySecond();
    }
    window = tracker.automaticWindow(project, t);
    return Step::Sleep;
}

bool LegacyTrackingLoop::idleDetectionApplies() const
{
    return inputWorks && idleTimeout != 0 && breakInfo == BreakInfo();
}

bool LegacyTrackingLoop::untrackedGap(const ptime& at) const
{
    if (latest.is_special() || at <= latest) return false;
    if (at - latest > loops::LongestTrackedGap) return true;
    // Without idle detection nothing tells work from absence across a span without an iteration: none of it was
    // seen. A break lasts its time, and idle time is the prompt's.
    return !idle && !idleDetectionApplies() && breakInfo == BreakInfo() && at - latest >= loops::ShortestUntrackedGap;
}

bool LegacyTrackingLoop::idleDetected()
{
    const long away = (t - lastInput).total_seconds();
    if (!idleDetectionApplies() || !((window.kind == 3 && screenInactive) || away > idleThreshold)) return false;
    LOG_DEBUG("Idle detected from " << logTime(lastInput) << " for " << away << " seconds");
    LOG_AUDIT("(IDLE) "
              << "User went idle while tracking : " << shown() << " for " << away << " seconds");
    idle = true;
    pushUpToLastInput("Adjusted For Idle Time S: ");
    // The pushed block ends one second after the last input: no work is open from there, only idle time.
    tracker.saveTrackingIdle(lastInput + seconds(1), now);
    tracker.notifyPendingActivity({}, TrackedActivity(), now);
    if (frequency != 0)
        tracker.ScheduleScreenShot(project.id, screenSlot, t, static_cast<int>(project.metadata.screen_blur));
    TrackingBackend::Instance().notifyUploader();
    tracker.NotifyIdle(project, task, lastInput);
    return true;
}

LegacyTrackingLoop::Step LegacyTrackingLoop::inactivityStop()
{
    if (idleDetectionApplies() || window.kind != 3 || !(screenInactive || t - lastInput > InactivityLimit))
        return Step::Sleep;
    LOG_AUDIT("(AUTO_START_NO_ACTIVTY) "
              << "Inactivity timeout detected : " << shown() << " after " << (t - lastInput).total_seconds()
              << " seconds. Screen Inactive: " << (screenInactive ? 1 : 0));
    pushUpToLastInput("Adjusted For Inactive Time S: ");
    tracker.trackingSource_ = NotificationSource::AUTO_START_STOP;
    return Step::Leave;
}

void LegacyTrackingLoop::post()
{
    if (!((!idleDetectionApplies() && window.kind != 3) || active)) return;
    if (now > lastInput) lastInput = now; // whole seconds, as the blocks are cut; a clock set back keeps it
    if (pending.empty()) return;
    LOG_DEBUG("Posting Pended Activity to Network");
    pushPending();
    tracker.saveTrackingSince(slotStart);
    // The saved trace is rewritten at once: a resume must not find the posted blocks there. The running slot is
    // rolled later in this iteration: a clock past its end (a step forward) leaves the running block at the end.
    lastPendingReport = t;
    tracker.notifyPendingActivity(pending, buildBlock(), std::min(now, slotEnd));
    tracker.ScheduleSlotNotify(false);
}

LegacyTrackingLoop::Step LegacyTrackingLoop::rollSlots()
{
    time_duration cut = seconds(0);
    NotificationSource reason = NotificationSource::LIMIT;
    ptime closedTo; // the end of the latest block closed
    // The slots after the first that one iteration rolls were passed over by a step of the clock: one line for all.
    long rolled = 0;
    const ptime passedFrom = slotEnd;
    while (t >= slotEnd) {
        const bool logged = rolled++ == 0;
        TrackedActivity block = buildBlock();
        clearAccumulator();
        // The backend's limit as it is now, not the copy of the last slot roll.
        const ptime end =
            cutSlot(slotStart, slotEnd, TrackingBackend::Instance().GetLimitInfo(project, slotStart), cut, reason);
        closedTo = end;
        // A slot longer than a block's count is closed as several blocks.
        for (ptime from = slotStart; from < end;) {
            const uint16_t n = blockSeconds(end - from);
            if (logged)
                LOG_DEBUG("Rolling Activity S:" << logTime(from) << " N: " << logTime(slotEnd)
                                                << " NOW: " << (t - slotEnd).total_seconds()
                                                << " OT: " << block.reading.tracked << " T: " << n);
            TrackedActivity piece = block;
            piece.start = from;
            piece.adjustTracked(n);
            pending.push_back(std::move(piece));
            from += seconds(n);
        }
        if (end != slotEnd || reason == NotificationSource::AUTO_START_STOP) break;
        // The next slot starts where this one ended, also where an interval that does not divide the hour
        // would put its start earlier.
        const ptime previousEnd = slotEnd;
        if (logged) {
            ActivityTracker::CalculateActivitySlot(previousEnd, interval, slotStart, slotEnd, false);
            LOG_DEBUG("Activity Start: " << logTime(previousEnd));
            LOG_DEBUG("Activity Next: " << logTime(slotEnd));
        } else {
            slotEnd = ActivityTracker::activitySlotEnd(previousEnd, interval);
        }
        slotStart = previousEnd;
        if (t < slotEnd) {
            tracker.updateLimitInfo(TrackingBackend::Instance().GetLimitInfo(project, slotStart));
            limit = tracker.getLimitInfo(now);
        }
        if (window.kind != 0) {
            const core::tracker::AutomaticWindow next = tracker.automaticWindow(project, slotStart);
            if (!window.start.is_special() && !window.end.is_special() &&
                (next.kind == 0 || next.start.is_special() || next.end.is_special())) {
                reason = NotificationSource::AUTO_START_STOP;
                break;
            }
            window = next;
        }
    }
    if (rolled > 1)
        LOG_DEBUG("Closed " << rolled - 1 << " slots the clock passed over, from " << logTime(passedFrom) << " to "
                            << logTime(slotStart));
    if (cut <= seconds(0) && reason != NotificationSource::AUTO_START_STOP) return Step::Sleep;
    // What the limits or the end of the automatic window cut is not recorded, up to where this iteration's work
    // reached: it is announced as a limit's (the user texts count the shift's end among the limits).
    if (const ptime reached = endsWhereTheWorkReached(); reached > closedTo)
        tracker.discardSpan(closedTo, reached, NotificationSource::LIMIT);
    tracker.trackingSource_ = reason;
    pushPending();
    return Step::Leave;
}

void LegacyTrackingLoop::everySecond()
{
    // The backend's limit as it is now, with the time since the last recorded block counted in.
    time_duration remaining = seconds(0);
    if (tracker.GetLimitRemaining(project, t, remaining)) {
        if (remaining <= seconds(0)) {
            selfInterrupt(NotificationSource::LIMIT);
        } else if (!limitWarned && remaining <= minutes(30)) {
            limitWarned = true;
            LimitApproaching.notify(remaining, project, task, limit);
        }
    }
    if (slotStart < t) {
        time_duration discarded = seconds(0);
        bool adjusted = false;
        tracker.AdjustForAutoStopLimits(project.id, slotStart, t, discarded, &adjusted);
        if (adjusted) selfInterrupt(NotificationSource::AUTO_START_STOP);
    }
    const bool countInput = (features & Features::RequiresInput) != 0;
    if (countInput)
        activity.reading.update(mouse, keyboard);
    else
        activity.reading.update(false, false);
    const int32_t apps = project.metadata.app_tracking;
    if (applicationsWork && apps != 0) {
        core::providers::impl::GrabberInfo info;
        platform.GetActiveApplication(info, apps == 2);
        activity.Track(info);
    }
    if (active)
        LOG_TRACE("Tracked: " << activity.reading.tracked << " Mouse: " << mouse << " Keyboard: " << keyboard
                              << " Input: " << (countInput ? 1 : 0));
    if (frequency != 0 && !screenDue.is_special() && t >= screenDue) {
        tracker.ScheduleScreenShot(project.id, screenSlot, t, static_cast<int>(project.metadata.screen_blur));
        const int sub = ActivityTracker::screenSubSlotSeconds(interval, static_cast<int>(frequency));
        const ptime base = std::max(screenSlot + seconds(sub), t);
        ActivityTracker::CalculateScreenSlot(base, interval, static_cast<int>(frequency), screenSlot, screenDue);
        LOG_DEBUG("Screen Slot: " << logTime(screenSlot));
        LOG_DEBUG("Screen Next: " << logTime(screenDue));
    }
    if (t - lastPendingReport > PendingReportEvery) {
        lastPendingReport = t;
        tracker.notifyPendingActivity(pending, buildBlock(), now);
    }
}

void LegacyTrackingLoop::stopByInterruption(const ptime& at)
{
    boost::this_thread::disable_interruption uninterrupted;
    LOG_DEBUG("Tracking Thread Interrupted");
    latest = loops::latestSeen(latest, tracker.trackingWorkEnd());
    // A clock set back since the last iteration: what was tracked up to the latest second seen is kept.
    const ptime asked = at.is_special() ? Clock::NowSeconds() : loops::wholeSecond(at);
    const ptime stopTime = latest.is_special() ? asked : std::max(asked, latest);
    if (!idle && idleDetectionApplies() && !t.is_special() &&
        (stopTime - t).total_seconds() >= idleThreshold && (stopTime - lastInput).total_seconds() > idleThreshold) {
        // The end came after a gap that an iteration would take as idle: the gap is idle time, which only the
        // prompt of an iteration could keep.
        LOG_DEBUG("Stopped after a gap, idle since " << logTime(lastInput));
        pushUpToLastInput("Adjusted For Idle Time S: ");
        tracker.notifyPendingActivity({}, TrackedActivity(), Clock::NowSeconds());
        discardIdleTime(stopTime);
        return;
    }
    pushPending();
    tracker.notifyPendingActivity({}, TrackedActivity(), Clock::NowSeconds());
    // A span since the latest iteration that is no tracked time (a suspend without idle detection, a clock set
    // forward by days): the tracking ends there, and the seconds since are not recorded.
    const bool forward = untrackedGap(stopTime);
    const ptime closeAt = forward ? latest : stopTime;
    if (forward) {
        LOG_INFO(loops::untrackedGapText(latest, stopTime));
        tracker.discardSpan(latest, stopTime, NotificationSource::IDLE);
    }
    if (idle) {
        // The time up to the last input was recorded when idle began; the rest is idle time, which no answer
        // keeps now.
        LOG_DEBUG("Stopped while idle, no final activity");
        discardIdleTime(closeAt);
        return;
    }
    TrackedActivity block = buildBlock();
    // A span past its slot (a long sleep without idle detection) is recorded as one block a slot.
    ptime blockStart = slotStart;
    for (ptime end = slotEnd; end < closeAt;) {
        TrackedActivity part = block;
        part.start = blockStart;
        part.adjustTracked(blockSeconds(end - blockStart));
        if (part.reading.tracked != 0) tracker.PushActivity(part);
        blockStart = end;
        end = std::min(ActivityTracker::activitySlotEnd(blockStart, interval),
                       blockStart + seconds(std::numeric_limits<uint16_t>::max()));
    }
    block.start = blockStart;
    // The limits apply to the last block as to every other.
    time_duration cut = seconds(0);
    NotificationSource cutReason = NotificationSource::LIMIT;
    const ptime blockEnd = closeAt > blockStart
        ? cutSlot(blockStart, closeAt, TrackingBackend::Instance().GetLimitInfo(project, blockStart), cut, cutReason)
        : closeAt;
    // Cut by a limit or by the end of the automatic window: announced as a limit's, as in an iteration.
    tracker.discardSpan(blockEnd, closeAt, NotificationSource::LIMIT);
    const uint16_t n = blockSeconds(blockEnd - blockStart);
    LOG_DEBUG("Ending Activity S:" << logTime(slotStart) << " N: " << logTime(slotEnd)
                                   << " NOW: " << (closeAt - slotEnd).total_seconds()
                                   << " OT: " << block.reading.tracked << " T: " << n);
    block.adjustTracked(n);
    if (t == closeAt) {
        LOG_DEBUG("Backout THIS second");
        Activity::Reading& r = block.reading;
        if (active && r.overall > 0) --r.overall;
        if (mouse && r.mouse > 0) --r.mouse;
        if (keyboard && r.keyboard > 0) --r.keyboard;
    }
    if (block.reading.tracked != 0) {
        if (frequency != 0)
            tracker.ScheduleScreenShot(project.id, screenSlot, stopTime,
                                       static_cast<int>(project.metadata.screen_blur));
        tracker.PushActivity(block);
    } else {
        LOG_DEBUG("Discarding empty activity record. session duration : " << tracker.getTrackingElapsed(stopTime));
    }
}

ptime LegacyTrackingLoop::endsWhereTheWorkReached()
{
    latest = loops::latestSeen(latest, tracker.trackingWorkReached());
    return latest.is_special() || now > latest ? now : latest;
}

void LegacyTrackingLoop::endSteps()
{
    boost::this_thread::disable_interruption uninterrupted;
    const NotificationSource reason = tracker.trackingSource_.load();
    TrackingBackend& backend = TrackingBackend::Instance();
    // Queued with the end's last save, which on a full disk goes over the reserve and carries what its queue's
    // file lacks.
    const TrackingStateData report(false, 0, 0, reason, Clock::Now());
    if (reason == NotificationSource::RESUME_LATER) {
        LOG_INFO("Will resume tracking on next login");
        // The resume goes on from the end of the last block: no second between is lost.
        ptime since = std::max(Clock::NowSeconds(), start);
        if (!latest.is_special()) since = std::max(since, latest);
        tracker.saveTrackingEnded(since, report);
    } else {
        tracker.saveTrackingEnded(ptime(), report);
        if (location) location->setTracking(false);
    }
    if (location) location->setTrackedProject(0, 0);
    tracker.notifyPendingActivity({}, TrackedActivity(), Clock::NowSeconds());
    backend.refreshLimits();
    const auto [refreshed, refreshedLimits] = tracker.reloadSelection();
    {
        LockGuard state(tracker.stateLock);
        tracker.assignBreakInfo(BreakInfo());
    }
    TrackingStateChanged.notify(false, refreshed.empty() ? project : refreshed, task, refreshedLimits, breakInfo,
                                reason);
    backend.notifyUploader();
    LOG_AUDIT("(STOP) "
              << "Tracking Stopped: " << shown() << " by [" << to_string(reason) << "]");
}

void LegacyTrackingLoop::failed()
{
    boost::this_thread::disable_interruption uninterrupted;
    try {
        const ptime at = Clock::NowSeconds();
        const Project active = tracker.getActiveProject(at);
        const Task activeTask = tracker.getActiveTask();
        TrackingStateChanged.notify(false, active, activeTask, tracker.getLimitInfo(at), tracker.getBreakInfo(),
                                    source);
        LOG_AUDIT("(STOP) "
                  << "Tracking Stopped: [" << active.name << ":" << activeTask.id << "] by [ERROR]");
    } catch (const std::exception& e) {
        loops::logLoopFailure(&e);
    } catch (...) {
        loops::logLoopFailure(nullptr);
    }
}

uint16_t LegacyTrackingLoop::blockSeconds(const time_duration& d)
{
    return static_cast<uint16_t>(std::clamp<long long>(d.total_seconds(), 0, std::numeric_limits<uint16_t>::max()));
}

TrackedActivity LegacyTrackingLoop::buildBlock() const
{
    TrackedActivity block(project.id, task.id, slotStart, activity);
    block.break_id = 0;
    block.break_paid = false;
    block.break_start = ptime();
    return block;
}

void LegacyTrackingLoop::clearAccumulator()
{
    const uint32_t flags = activity.reading.flags;
    activity = Activity();
    activity.reading.flags = flags;
}

void LegacyTrackingLoop::pushUpToLastInput(const char* text)
{
    const ptime cutAt = lastInput + seconds(1);
    const auto cutAndPush = [&](TrackedActivity block) {
        const uint16_t before = block.reading.tracked;
        const uint16_t n = blockSeconds(cutAt - block.start);
        LOG_DEBUG(text << logTime(block.start) << " O: " << before << " T: " << n);
        block.adjustTracked(n);
        tracker.PushActivity(block);
    };
    if (pending.empty()) {
        cutAndPush(buildBlock());
        clearAccumulator();
        return;
    }
    // The block that holds the last input is cut there and the later ones are dropped. A last input in the
    // running slot (its first second, before the closed one was posted) keeps the closed block whole.
    std::list<TrackedActivity> closed;
    closed.swap(pending);
    for (const TrackedActivity& block : closed) {
        if (block.start + seconds(block.reading.tracked) < cutAt) {
            tracker.PushActivity(block);
            continue;
        }
        cutAndPush(block);
        return;
    }
    cutAndPush(buildBlock());
    clearAccumulator();
}

void LegacyTrackingLoop::discardIdleTime(const ptime& end)
{
    tracker.discardIdleSpan(lastInput + seconds(1), end);
}

void LegacyTrackingLoop::pushPending()
{
    for (const TrackedActivity& block : pending) tracker.PushActivity(block);
    pending.clear();
}

} // namespace Kestrion
