// The hooks that a tracking session calls on each of its extensions, in the set's order, once a second and at
// its end. Every default does nothing and lets the session go on.
#pragma once
#include "model/NotificationSource.h"

#include <boost/date_time/posix_time/ptime.hpp>

namespace Kestrion {
struct TrackedActivity;
}

namespace core::tracker {

using NotificationSource = Kestrion::NotificationSource;
class Session;

class SessionExtension {
public:
    enum StepResult : int {
        Continue = 0, // the tick goes on
        SkipStep = 1, // the tick goes on without step
        Stop = 2, // the session ends now with the reason the extension wrote
        Finish = 3, // the session ends without closing the open block, end_tracking or the final flush
    };

    virtual ~SessionExtension() = default;
    virtual void init(Session&, const boost::posix_time::ptime& /*start*/, const NotificationSource& /*source*/) {}
    virtual StepResult pre_step(const Session&, const boost::posix_time::ptime& /*now*/, NotificationSource& /*reason*/)
    {
        return Continue;
    }
    // May move end earlier and write a reason, which then ends the session after this block.
    virtual void limit_activity(Session&, Kestrion::TrackedActivity& /*block*/,
                                const boost::posix_time::ptime& /*start*/, boost::posix_time::ptime& /*end*/,
                                NotificationSource& /*reason*/)
    {}
    virtual bool allow_flush(const Session&) { return true; }
    virtual void step(Session&, const boost::posix_time::ptime& /*now*/) {}
    // At the end of a session: where idle time began when the end came after a gap that a tick would take as
    // idle (not-a-date-time: none). The time from there is not recorded.
    virtual boost::posix_time::ptime idle_at_end(const Session&, const boost::posix_time::ptime& /*now*/)
    {
        return {};
    }
    virtual void end_tracking(Session&, const boost::posix_time::ptime& /*now*/, NotificationSource /*reason*/) {}
    // The span from the latest tick to now passed without a tick: true when it is no tracked time for this
    // extension's rule (the session then ends what it tracked at the latest tick, announces the span as discarded
    // and goes on from the clock).
    virtual bool untracked_gap(const Session&, const boost::posix_time::ptime& /*latest*/,
                               const boost::posix_time::ptime& /*now*/)
    {
        return false;
    }
    // The clock was set back behind the latest tick's time (from before latest), or a span without a tick that is
    // no tracked time passed (from after latest); the session goes on from `from` (after a step back its start, once
    // every extension has seen the old one).
    virtual void clock_set_back(Session&, const boost::posix_time::ptime& /*latest*/,
                                const boost::posix_time::ptime& /*from*/)
    {}
    virtual void after_end_tracking(Session&) {}

protected:
    SessionExtension() = default;
    SessionExtension(const SessionExtension&) = default;
    SessionExtension& operator=(const SessionExtension&) = default;
};

} // namespace core::tracker
