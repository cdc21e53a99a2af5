// The session extension of the automatic start/stop rules: a session governed by a window ends when no window
// holds the time any more (back-to-back windows continue it), blocks are cut at the window's end, and under the
// activity rule a session ends on inactivity with the inactive time taken back.
#pragma once
#include "tracker/AutomaticWindow.h"
#include "tracker/SessionExtension.h"

namespace core::tracker {

class AutoStartStopExtension : public SessionExtension {
public:
    void init(Session& session, const boost::posix_time::ptime& start, const NotificationSource& source) override;
    StepResult pre_step(const Session& session, const boost::posix_time::ptime& now,
                        NotificationSource& reason) override;
    void limit_activity(Session& session, Kestrion::TrackedActivity& block, const boost::posix_time::ptime& start,
                        boost::posix_time::ptime& end, NotificationSource& reason) override;
    bool allow_flush(const Session& session) override;
    void end_tracking(Session& session, const boost::posix_time::ptime& now, NotificationSource reason) override;
    void clock_set_back(Session& session, const boost::posix_time::ptime& latest,
                        const boost::posix_time::ptime& from) override;

private:
    bool supported = false;
    AutomaticWindow window; // the window of the previous tick
    bool hadInput = false; // keyboard or mouse in the current tick
    boost::posix_time::ptime lastInput;
    bool inactivityStop = false;
};

} // namespace core::tracker
