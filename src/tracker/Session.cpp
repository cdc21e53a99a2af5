#include "tracker/Session.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "tracker/ActivityTracker.h"
#include "tracker/AutoStartStopStateType.h"
#include "tracker/LogTime.h"
#include "tracker/SessionFeatures.h"
#include "tracker/TrackingBackend.h"
#include "tracker/TrackingLoopSupport.h"

#include <algorithm>
#include <limits>
#include <new>

namespace core::tracker {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using Kestrion::logTime;
using Kestrion::TrackedActivity;

namespace {

constexpr uint32_t BreakSessionBit = Kestrion::SessionFeatures::BreakSession;

bool breakRuns(const Kestrion::BreakInfo& info) { return info != Kestrion::BreakInfo(); }

// What the time after a cut that ends the session is announced as: a limit's (also past the end of the automatic
// start/stop window, a shift's end, which the user texts count among the limits), or, past the point where a break
// is abandoned, idle time (the user has not come back from the break); NONE after any other end.
NotificationSource cutAnnouncedAs(NotificationSource stopReason)
{
    if (stopReason == NotificationSource::LIMIT || stopReason == NotificationSource::AUTO_START_STOP)
        return NotificationSource::LIMIT;
    if (stopReason == NotificationSource::BREAK_ABANDONED) return NotificationSource::IDLE;
    return NotificationSource::NONE;
}

} // namespace

Session::Session(ActivityTracker& tracker, const ptime& start, const ptime& now, NotificationSource source,
                 const Kestrion::Project& project, const Kestrion::Task& task, const Kestrion::BreakInfo& breakInfo,
                 uint32_t flags)
    : tracker(tracker), project(project), task(task),
      limit_info(Kestrion::TrackingBackend::Instance().GetLimitInfo(project, now)), break_info(breakInfo),
      window(automatic_window(project, now)), features(flags != 0 ? flags : tracker.sessionFeatureFlags()),
      is_break(breakRuns(breakInfo)), start(start), source(source),
      interval(Kestrion::loops::activityInterval())
{
    Kestrion::ActivityTracker::CalculateActivitySlot(now, interval, activity_start, activity_next, true);
    LOG_DEBUG("Activity Start: " << logTime(activity_start));
    LOG_DEBUG("Activity Next: " << logTime(activity_next));
    if (is_break) {
        break_end = break_info.break_start + break_info.duration;
        if (now >= break_end) break_end = ptime();
        features |= BreakSessionBit;
    }
    activity.reading.flags = features;
}

Session::Session(ActivityTracker& tracker, const ptime& start, NotificationSource source, uint32_t flags)
    : Session(tracker, start, start, source, tracker.getActiveProject(start), tracker.getActiveTask(),
              tracker.getBreakInfo(), flags)
{}

Session::Session(ActivityTracker& tracker, const ptime& start, NotificationSource source, unsigned int projectId,
                 unsigned int taskId, const Kestrion::BreakInfo& breakInfo, uint32_t flags)
    : Session(tracker, start, start, source, Kestrion::TrackingBackend::Instance().GetProject(projectId),
              Kestrion::TrackingBackend::Instance().GetTask(taskId), breakInfo, flags)
{}

Session& Session::operator=(const Session& other)
{
    if (this != &other) {
        Session copy(other); // a throwing copy leaves this session as it was
        this->~Session();
        new (this) Session(std::move(copy));
    }
    return *this;
}

Session& Session::operator=(Session&& other)
{
    if (this != &other) {
        this->~Session();
        new (this) Session(std::move(other));
    }
    return *this;
}

void Session::install(std::unique_ptr<impl::ExtensionsVector::ImplBase> set)
{
    extensions = impl::ExtensionsVector(std::move(set));
    for (SessionExtension* extension : extensions) extension->init(*this, start, source);
}

bool Session::process(const ptime& reading, NotificationSource source)
{
    // The session's labels are whole seconds, as its blocks count them: a reading's fraction is no second of its own.
    const ptime now = Kestrion::loops::wholeSecond(reading);
    // The tracking's own work since the latest tick (saves, waits for a lock) held it, and so was seen by it.
    if (!latest_tick.is_special()) latest_tick = Kestrion::loops::latestSeen(latest_tick, tracker.trackingWorkEnd());
    NotificationSource reason = source;
    if (source != NotificationSource::NONE) return end(now, reason);

    if (!latest_tick.is_special() && (now < latest_tick || untrackedGap(now)) && !clock_stepped(now))
        return end(now, reason);
    if (latest_tick.is_special() || now > latest_tick) latest_tick = now;
    project = tracker.getActiveProject(now);
    limit_info = tracker.getLimitInfo(now);
    break_info = tracker.getBreakInfo();
    window = automatic_window(project, now);
    Kestrion::ProjectLimitsChanged.notify(project, limit_info);
    Kestrion::TrackingUpdated.notify(project, task, limit_info, break_info, 0u);
    update_feature_flags();

    SessionExtension::StepResult result = SessionExtension::Continue;
    for (SessionExtension* extension : extensions) {
        result = extension->pre_step(*this, now, reason);
        if (result != SessionExtension::Continue) break;
    }
    if (result == SessionExtension::Stop) return endInTick(now, reason);
    if (result == SessionExtension::Finish) return finish(reason);

    activity.reading.flags = features;
    if (!generate_past_activity(now, stop_reason)) return endInTick(now, reason);
    if (result != SessionExtension::SkipStep) {
        for (SessionExtension* extension : extensions) extension->step(*this, now);
    }
    if (std::all_of(extensions.begin(), extensions.end(),
                    [this](SessionExtension* extension) { return extension->allow_flush(*this); }))
        FlushToNetwork();
    if (now - last_pending_notify >= seconds(10)) {
        last_pending_notify = now;
        tracker.notifyPendingActivity(pending, runningBlock(), now);
    }
    return false;
}

bool Session::endInTick(const ptime& now, NotificationSource reason)
{
    // The tick's own work so far (saves, waits for a lock) held it: the tracking ran up to where that work reached.
    latest_tick = Kestrion::loops::latestSeen(latest_tick, tracker.trackingWorkReached());
    return end(now, reason);
}

bool Session::end(const ptime& now, NotificationSource reason)
{
    // A clock set back since the last tick: what was tracked up to the latest second seen is kept. A span since the
    // last tick that is no tracked time (a suspend without idle detection, a clock set forward by days): the time
    // from the latest tick on is not recorded.
    const bool forward = untrackedGap(now);
    ptime closeAt = !latest_tick.is_special() && (latest_tick > now || forward) ? latest_tick : now;
    // An end after a gap that a tick would take as idle: the gap is idle time, which only the prompt of a tick
    // could keep.
    ptime idleFrom;
    if (stop_reason == NotificationSource::NONE && reason != NotificationSource::IDLE_DETECTED) {
        for (SessionExtension* extension : extensions) {
            const ptime from = extension->idle_at_end(*this, now);
            if (!from.is_special() && (idleFrom.is_special() || from < idleFrom)) idleFrom = from;
        }
        if (!idleFrom.is_special()) {
            if (idleFrom < activity_start) idleFrom = activity_start;
            if (idleFrom > closeAt) idleFrom = closeAt;
            LOG_DEBUG("Ended after a gap: idle from " << logTime(idleFrom) << " to " << logTime(closeAt));
        }
    }
    const ptime recordTo = idleFrom.is_special() ? closeAt : idleFrom;
    if (stop_reason == NotificationSource::NONE && generate_past_activity(recordTo, stop_reason)) {
        // A block cut without a reason (at a break's end) is followed by the next, up to the stop, as in a tick.
        ptime from;
        do {
            from = activity_start;
        } while (generate_activity(activity_start, recordTo, stop_reason) && activity_start > from &&
                 activity_start < recordTo);
    }
    if (!idleFrom.is_special()) tracker.discardSpan(idleFrom, closeAt, NotificationSource::IDLE);
    // A block cut at a limit or where a break is abandoned: what lies after the cut is not recorded.
    const NotificationSource cutAs = cutAnnouncedAs(stop_reason);
    if (cutAs != NotificationSource::NONE) tracker.discardSpan(activity_start, recordTo, cutAs);
    if (forward) {
        LOG_INFO(Kestrion::loops::untrackedGapText(closeAt, now));
        tracker.discardSpan(closeAt, now, NotificationSource::IDLE);
    }
    if (stop_reason == NotificationSource::NONE) stop_reason = reason;
    for (SessionExtension* extension : extensions) extension->end_tracking(*this, closeAt, stop_reason);
    FlushToNetwork();
    if (!set_back_from.is_special()) {
        // Ended at a clock set back: the second since the latest tick is the new pass's, past the cut as well.
        tracker.noteClockSetBack(set_back_from, ptime());
        if (const NotificationSource as = cutAnnouncedAs(stop_reason); as != NotificationSource::NONE)
            tracker.discardSpan(set_back_from, now, as);
        set_back_from = ptime();
    }
    return finish(reason);
}

bool Session::finish(NotificationSource reason)
{
    tracker.notifyPendingActivity({}, TrackedActivity(), Kestrion::Clock::NowSeconds());
    for (SessionExtension* extension : extensions) extension->after_end_tracking(*this);
    if (stop_reason == NotificationSource::NONE) stop_reason = reason;
    return true;
}

bool Session::generate_past_activity(const ptime& now, NotificationSource& reason)
{
    // The blocks after the first that one call closes are of slots a step of the clock passed over: one line for all.
    long closed = 0;
    const ptime passedFrom = activity_next;
    const auto passedOver = [&] {
        if (closed > 1)
            LOG_DEBUG("Closed " << closed - 1 << " slots the clock passed over, from " << logTime(passedFrom) << " to "
                                << logTime(activity_start));
    };
    while (now >= activity_next || (!break_end.is_not_a_date_time() && now > break_end)) {
        ptime end = activity_next;
        if (!break_end.is_not_a_date_time() && activity_next > break_end) {
            end = break_end;
            break_end = ptime(); // the break's end cuts one block, once
        }
        const bool logged = closed++ == 0;
        if (!generate_activity(activity_start, end, reason, logged)) {
            passedOver();
            return false;
        }
        if (logged) {
            Kestrion::ActivityTracker::CalculateActivitySlot(activity_start, interval, activity_start, activity_next,
                                                             true);
            LOG_DEBUG("Activity Start: " << logTime(activity_start));
            LOG_DEBUG("Activity Next: " << logTime(activity_next));
        } else {
            activity_next = Kestrion::ActivityTracker::activitySlotEnd(activity_start, interval);
        }
        if (now < activity_next) {
            tracker.updateLimitInfo(Kestrion::TrackingBackend::Instance().GetLimitInfo(project, activity_start));
            limit_info = tracker.getLimitInfo(now);
        }
    }
    passedOver();
    return true;
}

bool Session::generate_activity(ptime& start, ptime end, NotificationSource& reason, bool logged)
{
    TrackedActivity block(project.id, task.id, start, activity);
    activity.reading.tracked = activity.reading.mouse = activity.reading.keyboard = activity.reading.overall = 0;
    activity.applications.clear();
    activity.urls.clear();
    for (SessionExtension* extension : extensions) extension->limit_activity(*this, block, start, end, reason);
    if (end > start) {
        // A block counts its seconds in 16 bits: a longer span (a slot of a long interval) is several blocks.
        constexpr long long longest = std::numeric_limits<uint16_t>::max();
        for (ptime from = start; from < end;) {
            const auto n = static_cast<uint16_t>(std::min<long long>((end - from).total_seconds(), longest));
            if (n == 0) break;
            if (logged)
                LOG_DEBUG("Rolling Activity S:" << logTime(from) << " E: " << logTime(end)
                                                << " OT: " << block.reading.tracked << " T: " << n);
            TrackedActivity piece = block;
            piece.start = from;
            piece.adjustTracked(n);
            push_activity(piece);
            from += seconds(n);
        }
        start = end;
    } else if (end < start) {
        // The clock went back behind the block's start: nothing of it is closed, and the next block does not
        // start earlier than this one did.
        LOG_DEBUG("Dropping activity that ends before it starts S:" << logTime(start) << " E: " << logTime(end));
    }
    return reason == NotificationSource::NONE;
}

bool Session::clock_stepped(const ptime& now)
{
    const ptime latest = latest_tick;
    const bool back = now < latest;
    if (back)
        LOG_INFO("The clock was set back from " << logTime(latest) << " to " << logTime(now) << " while tracking");
    // The second since the latest tick (the ticks come a second apart) is the one before now on the clock.
    const ptime from = now - seconds(1);
    if (!generate_past_activity(latest, stop_reason) || !generate_activity(activity_start, latest, stop_reason)) {
        // That second lies past a limit's cut too: the end announces it, in the new pass, once it has entered what
        // the ended pass tracked (after a step forward, with the step's seconds).
        if (back) set_back_from = from;
        return false;
    }
    // What was tracked up to the latest tick is handed over as a stop there would hand it over, in the pass that
    // ends (an idle session records nothing); the new pass begins at `from`, saved with the trace's start there.
    // After a step forward its seconds are announced as discarded, and the pass goes on.
    if (!back) {
        LOG_INFO(Kestrion::loops::untrackedGapText(latest, from));
        tracker.discardSpan(latest, from, NotificationSource::IDLE);
    }
    const bool keepsNothingUnsent = last_pending_notify.is_pos_infinity();
    if (!keepsNothingUnsent) FlushToNetwork();
    Kestrion::ActivityTracker::CalculateActivitySlot(from, interval, activity_start, activity_next, true);
    if (back)
        tracker.noteClockSetBack(from, keepsNothingUnsent ? ptime() : activity_start);
    else
        tracker.noteClockSetForward(from, keepsNothingUnsent ? ptime() : activity_start);
    // A break lasts its time, whatever the clock says: the cut still due and the break's blocks move with the clock.
    if (is_break) break_shift += latest - from;
    if (!break_end.is_special()) break_end -= latest - from;
    for (SessionExtension* extension : extensions) extension->clock_set_back(*this, latest, from);
    // After a span without a tick the session is the same run of the clock: an idle session's time away goes on
    // from its start.
    if (back) start = from;
    latest_tick = now;
    FlushToNetwork();
    // A resume goes on from the new block's start, and the unsent blocks are saved in this tick (a session that
    // saves none stays so).
    if (!keepsNothingUnsent) last_pending_notify = ptime(boost::posix_time::neg_infin);
    return true;
}

bool Session::untrackedGap(const ptime& now) const
{
    if (latest_tick.is_special() || now <= latest_tick) return false;
    if (now - latest_tick > Kestrion::loops::LongestTrackedGap) return true;
    return std::any_of(extensions.begin(), extensions.end(), [&](SessionExtension* extension) {
        return extension->untracked_gap(*this, latest_tick, now);
    });
}

void Session::push_activity(const TrackedActivity& block) { pending.push_back(block); }

ptime Session::break_ends() const { return break_info.break_start + break_info.duration - break_shift; }

TrackedActivity Session::runningBlock() const { return TrackedActivity(project.id, task.id, activity_start, activity); }

void Session::FlushToNetwork()
{
    if (pending.empty()) return;
    std::list<TrackedActivity> blocks;
    blocks.swap(pending);
    for (const TrackedActivity& block : blocks) tracker.PushActivity(block);
    last_pending_notify = ptime(boost::posix_time::neg_infin);
    tracker.saveTrackingSince(activity_start);
    LOG_DEBUG("Posted Pending Activities to Network");
    tracker.ScheduleSlotNotify(false);
}

void Session::AdjustPendingActivity(const ptime& t)
{
    TrackedActivity block;
    if (!pending.empty()) {
        block = pending.front();
        pending.clear(); // the later blocks lie after t
    } else {
        block = runningBlock();
        activity.reading.tracked = activity.reading.mouse = activity.reading.keyboard = activity.reading.overall = 0;
        activity.applications.clear();
        activity.urls.clear();
    }
    const auto n = static_cast<uint16_t>(std::max<long long>((t - block.start).total_seconds(), 0));
    LOG_DEBUG("Adjusted Time S: " << logTime(block.start) << " O: " << block.reading.tracked << " T: " << n);
    if (n != 0) {
        block.adjustTracked(n);
        push_activity(block);
    }
}

void Session::update_feature_flags()
{
    const Kestrion::AutoStartStopState automatic = Kestrion::TrackingBackend::Instance().GetAutoStartStopRule();
    const bool rule = !automatic.isEmpty() && automatic.organizationId() == project.metadata.organization_id;
    features = (features & ~Kestrion::SessionFeatures::RequirementMask) |
        Kestrion::SessionFeatures::requirementFlags(project.metadata, rule);
}

AutomaticWindow Session::automatic_window(const Kestrion::Project& project, const ptime& now) const
{
    return Kestrion::automaticWindowAt(Kestrion::TrackingBackend::Instance().GetAutoStartStopRule(),
                                       project.metadata.organization_id, now);
}

int Session::check_permission(bool required, bool consent, unsigned int feature) const
{
    const int result = tracker.checkPermission(required, consent, feature);
    if (result == 2) tracker.requestFeaturePermissions(project);
    return result;
}

} // namespace core::tracker
