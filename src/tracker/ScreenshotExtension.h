// Takes one screenshot at a random moment of every screenshot sub-slot, and one for a begun sub-slot when the
// session ends before its moment; stops the session when consent or permission for screenshots is missing.
// `next` not-a-date-time suspends screenshots (frequency 0, restricted at start, permission not yet given).
#pragma once
#include "tracker/SessionExtension.h"

#include <cstdint>

namespace core::tracker {

class ScreenshotExtension : public SessionExtension {
public:
    void init(Session& session, const boost::posix_time::ptime& start, const NotificationSource& source) override;
    StepResult pre_step(const Session& session, const boost::posix_time::ptime& now,
                        NotificationSource& reason) override;
    void step(Session& session, const boost::posix_time::ptime& now) override;
    void end_tracking(Session& session, const boost::posix_time::ptime& now, NotificationSource reason) override;
    void clock_set_back(Session& session, const boost::posix_time::ptime& latest,
                        const boost::posix_time::ptime& from) override;

    boost::posix_time::ptime slot;
    boost::posix_time::ptime next;
    uint32_t frequency = 0;
    bool supported = false;

private:
    void schedule(const Session& session, const boost::posix_time::ptime& from);
};

} // namespace core::tracker
