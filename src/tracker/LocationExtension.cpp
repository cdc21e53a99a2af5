#include "tracker/LocationExtension.h"

#include "core/Log.h"
#include "platform/Platform.h"
#include "settings/Preferences.h"
#include "tracker/LocationController.h"
#include "tracker/Session.h"
#include "tracker/TrackingBackend.h"

namespace core::tracker {

using boost::posix_time::ptime;
using Kestrion::Platform;

namespace {

Kestrion::LocationController* controller()
{
    return Kestrion::TrackingBackend::Instance().GetLocationController();
}

} // namespace

void LocationExtension::init(Session& session, const ptime&, const NotificationSource&)
{
    supported = Platform::Instance().IsFeatureSupported(Platform::FEATURE_LOCATION);
    enabled = session.project.metadata.location_tracking;
    if (Kestrion::LocationController* location = controller()) {
        location->setTrackedProject(session.project.id, session.task.id);
        location->setTracking(enabled);
    }
    LOG_DEBUG("Location Tracking: " << (enabled ? "enabled" : "disabled"));
}

SessionExtension::StepResult LocationExtension::pre_step(const Session& session, const ptime&,
                                                         NotificationSource& reason)
{
    if (!supported) return Continue;
    Kestrion::LocationController* location = controller();
    const bool wanted = session.project.metadata.location_tracking;
    if (wanted != enabled) {
        LOG_INFO("Project update changed location_tracking from " << enabled << " to " << wanted
                                                                  << " while tracking");
        enabled = wanted;
        if (location) location->setTracking(enabled);
    }
    if (!enabled) return Continue;
    const int permission = session.check_permission(true, Kestrion::Preferences::ConsentLocations.Get(),
                                                    Platform::FEATURE_LOCATION);
    if (permission == 2 || (permission == 0 && location && location->isTracking())) return Continue;
    LOG_AUDIT("(TRACKING_STOPPED) "
              << "Tracking is stopped for project(" << session.project.id
              << ") due to Location data consent/permission");
    reason = NotificationSource::PROJECT_CONFIGURATION_LOCATION;
    return Stop;
}

void LocationExtension::after_end_tracking(Session& session)
{
    Kestrion::LocationController* location = controller();
    if (!location) return;
    if (session.stop_reason != NotificationSource::RESUME_LATER) location->setTracking(false);
    location->setTrackedProject(0, 0);
}

} // namespace core::tracker
