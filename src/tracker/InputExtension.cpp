#include "tracker/InputExtension.h"

#include "core/Log.h"
#include "platform/Platform.h"
#include "settings/Preferences.h"
#include "tracker/Session.h"
#include "tracker/SessionFeatures.h"

namespace core::tracker {

using Kestrion::Platform;
using Kestrion::SessionFeatures::RequiresInput;

void InputExtension::init(Session& session, const boost::posix_time::ptime&, const NotificationSource&)
{
    supported = Platform::Instance().IsFeatureSupported(Platform::FEATURE_INPUT);
    required = (session.features & RequiresInput) != 0;
    LOG_DEBUG("Input tracking support: " << supported << ". Input tracking requirement: " << required);
}

SessionExtension::StepResult InputExtension::pre_step(const Session& session, const boost::posix_time::ptime&,
                                                      NotificationSource& reason)
{
    const bool now = (session.features & RequiresInput) != 0;
    if (now != required) {
        LOG_INFO("Project update changed input tracking requirement from " << required << " to " << now
                                                                           << " while tracking");
        required = now;
    }
    if (!required || !supported) return Continue;
    if (session.check_permission(required, Kestrion::Preferences::ConsentInput.Get(), Platform::FEATURE_INPUT) == 1) {
        LOG_AUDIT("(TRACKING_STOPPED) "
                  << "Tracking is stopped for project(" << session.project.id
                  << ") due to Input data consent/permission");
        reason = NotificationSource::PROJECT_CONFIGURATION_INPUT;
        return Stop;
    }
    return Continue;
}

void InputExtension::step(Session& session, const boost::posix_time::ptime&)
{
    if (!supported) return;
    bool mouse = false, keyboard = false;
    if (required) Platform::Instance().GetActivity(mouse, keyboard, boost::posix_time::ptime());
    Kestrion::Activity::Reading& reading = session.activity.reading;
    reading.update(mouse, keyboard);
    if (mouse || keyboard)
        LOG_TRACE("Tracked: " << reading.tracked << " Mouse: " << mouse << " Keyboard: " << keyboard);
}

} // namespace core::tracker
