// Idle time. In the main session IdleDetectionExtension ends the session as idle once the user has been away
// from keyboard and mouse for the project's idle timeout, and takes the idle time back. The idle session that
// follows counts nothing: IdleHandlingExtension ends it at the first input (which raises the idle prompt), and
// AutoStartStopWhileIdleExtension ends an automatic activity-rule tracking whose user stays away too long.
#pragma once
#include "tracker/SessionExtension.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>

namespace core::tracker {

class IdleDetectionExtension : public SessionExtension {
public:
    void init(Session& session, const boost::posix_time::ptime& start, const NotificationSource& source) override;
    StepResult pre_step(const Session& session, const boost::posix_time::ptime& now,
                        NotificationSource& reason) override;
    bool allow_flush(const Session& session) override;
    bool untracked_gap(const Session& session, const boost::posix_time::ptime& latest,
                       const boost::posix_time::ptime& now) override;
    boost::posix_time::ptime idle_at_end(const Session& session, const boost::posix_time::ptime& now) override;
    void end_tracking(Session& session, const boost::posix_time::ptime& now, NotificationSource reason) override;
    void clock_set_back(Session& session, const boost::posix_time::ptime& latest,
                        const boost::posix_time::ptime& from) override;

    bool supported = false;
    uint32_t idle_timeout = 0; // seconds; 0 switches detection off
    uint32_t threshold = 0; // max(idle_timeout, 60) seconds
    bool had_input = false;
    boost::posix_time::ptime last_input;
    boost::posix_time::ptime last_tick; // the time of the previous tick

private:
    bool active() const { return supported && idle_timeout != 0; }
};

class AutoStartStopWhileIdleExtension : public SessionExtension {
public:
    void init(Session& session, const boost::posix_time::ptime& start, const NotificationSource& source) override;
    StepResult pre_step(const Session& session, const boost::posix_time::ptime& now,
                        NotificationSource& reason) override;
    bool allow_flush(const Session&) override { return false; }
    void end_tracking(Session& session, const boost::posix_time::ptime& now, NotificationSource reason) override;
    void clock_set_back(Session& session, const boost::posix_time::ptime& latest,
                        const boost::posix_time::ptime& from) override;

    boost::posix_time::ptime deadline; // not-a-date-time: the idle session never ends by itself
};

class IdleHandlingExtension : public SessionExtension {
public:
    StepResult pre_step(const Session& session, const boost::posix_time::ptime& now,
                        NotificationSource& reason) override;
    bool allow_flush(const Session&) override { return false; }
    void end_tracking(Session& session, const boost::posix_time::ptime& now, NotificationSource reason) override;
    void clock_set_back(Session& session, const boost::posix_time::ptime& latest,
                        const boost::posix_time::ptime& from) override;
};

} // namespace core::tracker
