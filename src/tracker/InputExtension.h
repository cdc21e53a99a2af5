// Counts each tracked second and whether the keyboard and the mouse were used in it; stops the session when the
// project requires input data and consent or permission is missing.
#pragma once
#include "tracker/SessionExtension.h"

namespace core::tracker {

class InputExtension : public SessionExtension {
public:
    void init(Session& session, const boost::posix_time::ptime& start, const NotificationSource& source) override;
    StepResult pre_step(const Session& session, const boost::posix_time::ptime& now,
                        NotificationSource& reason) override;
    void step(Session& session, const boost::posix_time::ptime& now) override;

    bool supported = false;
    bool required = false;
};

} // namespace core::tracker
