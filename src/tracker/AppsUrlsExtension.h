// Records the foreground application (and, when URLs are required, the browser's URL) of each tracked second;
// stops the session when the project requires these data and consent or permission is missing.
#pragma once
#include "tracker/SessionExtension.h"

namespace core::tracker {

class AppsUrlsExtension : public SessionExtension {
public:
    void init(Session& session, const boost::posix_time::ptime& start, const NotificationSource& source) override;
    StepResult pre_step(const Session& session, const boost::posix_time::ptime& now,
                        NotificationSource& reason) override;
    void step(Session& session, const boost::posix_time::ptime& now) override;

    bool apps_supported = false;
    bool urls_supported = false;
    bool apps_required = false;
    bool urls_required = false;
};

} // namespace core::tracker
