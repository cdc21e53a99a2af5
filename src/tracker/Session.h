// One run of tracking, stepped once a second: refreshes its copies of the project, limits and break, lets its
// extensions end it, closes every activity slot that has ended into a block, lets the extensions sample into the
// running block, hands closed blocks to the tracker when every extension allows it, and persists the unsent
// blocks every 10 seconds. Used by one thread at a time; it holds no lock of its own.
#pragma once
#include "model/Activity.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "model/NotificationSource.h"
#include "model/Project.h"
#include "model/Task.h"
#include "model/TrackedActivity.h"
#include "tracker/AutomaticWindow.h"
#include "tracker/ExtensionsVector.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <list>
#include <memory>

namespace Kestrion {
class ActivityTracker;
}

namespace core::tracker {

using ActivityTracker = Kestrion::ActivityTracker;

class Session {
public:
    Session(ActivityTracker& tracker, const boost::posix_time::ptime& start, const boost::posix_time::ptime& now,
            NotificationSource source, const Kestrion::Project& project, const Kestrion::Task& task,
            const Kestrion::BreakInfo& breakInfo, uint32_t flags);
    // The tracker's active project, task and break at start; both times start.
    Session(ActivityTracker& tracker, const boost::posix_time::ptime& start, NotificationSource source, uint32_t flags);
    // The project and task from the backend's cache (empty records for unknown ids); both times start.
    Session(ActivityTracker& tracker, const boost::posix_time::ptime& start, NotificationSource source,
            unsigned int projectId, unsigned int taskId, const Kestrion::BreakInfo& breakInfo, uint32_t flags);
    virtual ~Session() = default;
    Session(const Session&) = default;
    Session(Session&&) = default;
    Session& operator=(const Session& other);
    Session& operator=(Session&& other);

    // Moves the set in and runs every extension's init with the session's start and source.
    void install(std::unique_ptr<impl::ExtensionsVector::ImplBase> set);

    // NONE: one tick at the reading of the clock (whole seconds count); any other source ends the session with that
    // reason. True once the session has ended.
    bool process(const boost::posix_time::ptime& reading, NotificationSource source);

    // Closes [start, end) into a block (after the extensions' limit_activity), with its line when logged; false once
    // a reason is set.
    bool generate_activity(boost::posix_time::ptime& start, boost::posix_time::ptime end, NotificationSource& reason,
                           bool logged = true);
    // Closes every slot that ended by now (and the block a break's end cuts), with one line for the slots after the
    // first; false after a cut with a reason.
    bool generate_past_activity(const boost::posix_time::ptime& now, NotificationSource& reason);
    void FlushToNetwork();
    void update_feature_flags();
    // Closes the blocks anew at t: only the oldest pending block (or the running one) stays, cut at t.
    void AdjustPendingActivity(const boost::posix_time::ptime& t);
    // The clock reads now, behind the latest tick: what was tracked up to that tick is closed and handed over, a new
    // pass of the clock begins, and the session goes on in a block of its own from the second before now, the one
    // since the latest tick (the ledger announces its seconds at labels recorded already). The same when the span
    // from the latest tick to now is no tracked time (untrackedGap), in the same pass: the seconds between are
    // announced as discarded. False when a limit cut the closed block (its reason is set).
    bool clock_stepped(const boost::posix_time::ptime& now);

    // Where the running break ends on the clock: its start plus its duration, less the clock's steps back since.
    boost::posix_time::ptime break_ends() const;

    AutomaticWindow automatic_window(const Kestrion::Project& project, const boost::posix_time::ptime& now) const;
    // 0 allowed, 1 stop, 2 permission still to be asked (then the permissions are requested).
    int check_permission(bool required, bool consent, unsigned int feature) const;

    virtual void push_activity(const Kestrion::TrackedActivity& block);

    // The block being gathered, as it would be closed now.
    Kestrion::TrackedActivity runningBlock() const;

    ActivityTracker& tracker;
    Kestrion::Project project;
    Kestrion::Task task;
    Kestrion::LimitInfo limit_info;
    Kestrion::BreakInfo break_info;
    AutomaticWindow window;
    uint32_t features = 0;
    bool is_break = false;
    boost::posix_time::ptime start;
    NotificationSource source = NotificationSource::NONE;
    int interval = 0;
    boost::posix_time::ptime activity_start;
    boost::posix_time::ptime activity_next;
    // The running break's end still to cut at (moved back with the clock); not-a-date-time once cut, or without one.
    boost::posix_time::ptime break_end;
    // How far the clock was set back while the break ran: a break lasts its time, so it ends that much earlier on
    // the clock.
    boost::posix_time::time_duration break_shift{0, 0, 0};
    Kestrion::Activity activity;
    std::list<Kestrion::TrackedActivity> pending;
    NotificationSource stop_reason = NotificationSource::NONE;
    boost::posix_time::ptime last_pending_notify{boost::posix_time::neg_infin};
    // The latest second a tick saw, or the tracking's own work after it (loops::latestSeen): a clock set back behind
    // it closes the running block there at the end, and a span without a tick begins there.
    boost::posix_time::ptime latest_tick;
    // Where the new pass of a clock set back begins when the step ended the session (a limit cut what it closed).
    boost::posix_time::ptime set_back_from;
    impl::ExtensionsVector extensions;

private:
    // The span from the latest tick to now, which had no tick, is no tracked time: longer than any rule takes
    // (loops::LongestTrackedGap), or an extension's rule says so (loops::ShortestUntrackedGap without idle detection).
    bool untrackedGap(const boost::posix_time::ptime& now) const;
    // The end of a session: close the partial block, end_tracking, flush; then finish().
    bool end(const boost::posix_time::ptime& now, NotificationSource reason);
    // An end the tick at `now` decided: the tracking ran up to where the tick's own work has reached, and ends there.
    bool endInTick(const boost::posix_time::ptime& now, NotificationSource reason);
    // Clears the persisted unsent state and runs after_end_tracking.
    bool finish(NotificationSource reason);
};

} // namespace core::tracker
