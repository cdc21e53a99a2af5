// The session extension of location tracking: follows the project's location_tracking setting, stops when its
// consent or permission is missing, and hands the tracked project to the location controller.
#pragma once
#include "tracker/SessionExtension.h"

namespace core::tracker {

class LocationExtension : public SessionExtension {
public:
    void init(Session& session, const boost::posix_time::ptime& start, const NotificationSource& source) override;
    StepResult pre_step(const Session& session, const boost::posix_time::ptime& now,
                        NotificationSource& reason) override;
    void after_end_tracking(Session& session) override;

private:
    bool supported = false;
    bool enabled = false; // the project's location_tracking as last seen
};

} // namespace core::tracker
