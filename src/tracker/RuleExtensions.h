// The session extensions that end a tracking when its project may no longer be tracked: from this kind of
// client, while its timesheet is locked, past its time limits; and the one that marks, ends and abandons a
// work break.
#pragma once
#include "tracker/SessionExtension.h"

#include <cstdint>

namespace core::tracker {

// Stops when the project's allowed-clients mask changes so that it excludes this client.
class AllowedClientsExtension : public SessionExtension {
public:
    void init(Session& session, const boost::posix_time::ptime& start, const NotificationSource& source) override;
    StepResult pre_step(const Session& session, const boost::posix_time::ptime& now,
                        NotificationSource& reason) override;

private:
    uint32_t clientsAllowed = 0; // the mask as last seen; 0 allows every client
    uint32_t clientBit = 0;
};

// Stops while the project's timesheet is locked.
class TimesheetExtension : public SessionExtension {
public:
    StepResult pre_step(const Session& session, const boost::posix_time::ptime& now,
                        NotificationSource& reason) override;
};

// Stops at the limit, warns once 30 minutes before it, and cuts blocks at it.
class LimitsExtension : public SessionExtension {
public:
    StepResult pre_step(const Session& session, const boost::posix_time::ptime& now,
                        NotificationSource& reason) override;
    void limit_activity(Session& session, Kestrion::TrackedActivity& block, const boost::posix_time::ptime& start,
                        boost::posix_time::ptime& end, NotificationSource& reason) override;

private:
    bool warned = false;
};

// Marks blocks of a running break as break time, cuts them at the break's end and abandons a break after
// two hours.
class BreakExtension : public SessionExtension {
public:
    StepResult pre_step(const Session& session, const boost::posix_time::ptime& now,
                        NotificationSource& reason) override;
    void limit_activity(Session& session, Kestrion::TrackedActivity& block, const boost::posix_time::ptime& start,
                        boost::posix_time::ptime& end, NotificationSource& reason) override;
};

} // namespace core::tracker
