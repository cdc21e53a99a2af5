// The legacy loop's checks of every second that may end the tracking: changed project settings, location
// tracking and the consents and permissions of the project's features.
#include "tracker/LegacyTrackingLoop.h"

#include "core/Log.h"
#include "platform/Platform.h"
#include "settings/Preferences.h"
#include "tracker/ActivityTracker.h"
#include "tracker/LocationController.h"
#include "tracker/SessionFeatures.h"

#include <algorithm>

namespace Kestrion {

using boost::posix_time::ptime;
namespace Features = SessionFeatures;

namespace {

struct DataConsent {
    uint32_t bit;
    Preferences::PreferenceValue<bool>* consent;
    int feature;
    const char* text;
    NotificationSource reason;
};

} // namespace

void LegacyTrackingLoop::projectChanges()
{
    const auto& settings = project.metadata;
    if (settings.idle_timeout != idleTimeout) {
        LOG_INFO("Project update changed idle_timeout from " << idleTimeout << " to " << settings.idle_timeout
                                                             << " while tracking");
        idleTimeout = settings.idle_timeout;
        idleThreshold = std::max<int>(static_cast<int>(idleTimeout), 60);
    }
    if (settings.screen_frequency != frequency) {
        LOG_INFO("Project update changed screen_frequency from " << frequency << " to " << settings.screen_frequency
                                                                 << " while tracking");
        frequency = settings.screen_frequency;
        if (frequency != 0) {
            if (platform.IsFeatureRestricted(Platform::FEATURE_SCREENSHOTS))
                features |= Features::ScreenshotsRestricted;
            else
                features &= ~static_cast<uint32_t>(Features::ScreenshotsRestricted);
            ActivityTracker::CalculateScreenSlot(t, interval, static_cast<int>(frequency), screenSlot, screenDue);
        } else {
            screenSlot = screenDue = ptime();
        }
    }
    if (settings.clients_allowed != clientsAllowed) {
        LOG_INFO("Project update changed clients_allowed from " << clientsAllowed << " to "
                                                                << settings.clients_allowed << " while tracking");
        clientsAllowed = settings.clients_allowed;
        if (clientsAllowed != 0 && (clientsAllowed & clientKind) == 0)
            selfInterrupt(NotificationSource::PROJECT_CONFIGURATION_CLIENT);
    }
}

void LegacyTrackingLoop::checkLocation()
{
    if (!locationSupported || !location || !location->hasLocationFeature()) return;
    if (project.metadata.location_tracking != locationOn) {
        location->setTracking(!locationOn);
        locationOn = !locationOn;
    }
    if (locationOn && !location->isTracking()) {
        LOG_AUDIT("(TRACKING_STOPPED) "
                  << "Tracking is stopped for project(" << project.id
                  << ") due to Location data consent/permission");
        selfInterrupt(NotificationSource::PROJECT_CONFIGURATION_LOCATION);
    }
}

void LegacyTrackingLoop::checkConsents()
{
    if ((features & Features::AutomaticRule) != 0 && autoStartStopSupported &&
        (!Preferences::ConsentAutoStartStop.Get() || platform.IsFeatureRestricted(Platform::FEATURE_AUTO_START_STOP))) {
        LOG_AUDIT("(TRACKING_STOPPED) "
                  << "Tracking is stopped for project(" << project.id
                  << ") due to Auto Start/Stop data consent/permission");
        selfInterrupt(NotificationSource::PROJECT_CONFIGURATION_AUTO_START_STOP);
    }
    static const DataConsent consents[] = {
        {Features::RequiresScreenshots, &Preferences::ConsentScreenshots, Platform::FEATURE_SCREENSHOTS,
         ") due to Screenshots data consent/permission", NotificationSource::PROJECT_CONFIGURATION_SCREENSHOT},
        {Features::RequiresInput, &Preferences::ConsentInput, Platform::FEATURE_INPUT,
         ") due to Input data consent/permission", NotificationSource::PROJECT_CONFIGURATION_INPUT},
        {Features::RequiresApplications, &Preferences::ConsentApplications, Platform::FEATURE_APPLICATIONS,
         ") due to Applications data consent/permission", NotificationSource::PROJECT_CONFIGURATION_APPLICATION},
        {Features::RequiresUrls, &Preferences::ConsentUrls, Platform::FEATURE_URLS,
         ") due to URLs data consent/permission", NotificationSource::PROJECT_CONFIGURATION_URL},
    };
    for (const DataConsent& row : consents) {
        const int result = tracker.checkPermission((features & row.bit) != 0, row.consent->Get(),
                                                   static_cast<unsigned int>(row.feature));
        if (result == 1) {
            LOG_AUDIT("(TRACKING_STOPPED) "
                      << "Tracking is stopped for project(" << project.id << row.text);
            selfInterrupt(row.reason);
        } else if (result == 2) {
            tracker.requestFeaturePermissions(project);
        }
    }
}

} // namespace Kestrion
