#include "tracker/AppsUrlsExtension.h"

#include "core/Log.h"
#include "platform/Platform.h"
#include "providers/GrabberInfo.h"
#include "settings/Preferences.h"
#include "tracker/Session.h"
#include "tracker/SessionFeatures.h"

namespace core::tracker {

using Kestrion::Platform;
using namespace Kestrion::SessionFeatures;

namespace {

// The foreground sample in the shape the activity records it.
struct Sample {
    const std::string& id;
    const std::string& name;
    const std::string& binary;
    const std::string& version;
    const std::string& title;
    const std::string& url;
};

} // namespace

void AppsUrlsExtension::init(Session& session, const boost::posix_time::ptime&, const NotificationSource&)
{
    Platform& platform = Platform::Instance();
    apps_supported = platform.IsFeatureSupported(Platform::FEATURE_APPLICATIONS);
    urls_supported = platform.IsFeatureSupported(Platform::FEATURE_URLS);
    apps_required = (session.features & RequiresApplications) != 0;
    urls_required = (session.features & RequiresUrls) != 0;
    LOG_DEBUG("App tracking support: " << apps_supported << ". App tracking requirement: " << apps_required
                                       << ". URL tracking support: " << urls_supported
                                       << ". URL tracking requirement: " << urls_required);
}

SessionExtension::StepResult AppsUrlsExtension::pre_step(const Session& session, const boost::posix_time::ptime&,
                                                         NotificationSource& reason)
{
    const bool apps = (session.features & RequiresApplications) != 0;
    if (apps != apps_required) {
        LOG_INFO("Project update changed app tracking requirement from " << apps_required << " to " << apps
                                                                         << " while tracking");
        apps_required = apps;
    }
    const bool urls = (session.features & RequiresUrls) != 0;
    if (urls != urls_required) {
        LOG_INFO("Project update changed URL tracking requirement from " << urls_required << " to " << urls
                                                                         << " while tracking");
        urls_required = urls;
    }
    if (apps_required && apps_supported) {
        const int r = session.check_permission(apps_required, Kestrion::Preferences::ConsentApplications.Get(),
                                               Platform::FEATURE_APPLICATIONS);
        const bool stop =
            r == 1 || (r == 2 && urls_required && Platform::Instance().IsPermissionDetermined(Platform::FEATURE_URLS));
        if (stop) {
            LOG_AUDIT("(TRACKING_STOPPED) "
                      << "Tracking is stopped for project(" << session.project.id
                      << ") due to Applications data consent/permission");
            reason = NotificationSource::PROJECT_CONFIGURATION_APPLICATION;
            return Stop;
        }
    }
    if (urls_required && urls_supported &&
        session.check_permission(urls_required, Kestrion::Preferences::ConsentUrls.Get(), Platform::FEATURE_URLS) ==
            1) {
        LOG_AUDIT("(TRACKING_STOPPED) "
                  << "Tracking is stopped for project(" << session.project.id
                  << ") due to URLs data consent/permission");
        reason = NotificationSource::PROJECT_CONFIGURATION_URL;
        return Stop;
    }
    return Continue;
}

void AppsUrlsExtension::step(Session& session, const boost::posix_time::ptime&)
{
    if (!apps_supported || !apps_required) return;
    core::providers::impl::GrabberInfo info;
    Platform::Instance().GetActiveApplication(info, urls_required); // recorded as filled, success or not
    session.activity.Track(Sample{info.id, info.name, info.binary, info.version, info.title, info.url});
}

} // namespace core::tracker
