#include "tracker/ScreenshotExtension.h"

#include "core/Log.h"
#include "platform/Platform.h"
#include "settings/Preferences.h"
#include "tracker/ActivityTracker.h"
#include "tracker/LogTime.h"
#include "tracker/Session.h"
#include "tracker/SessionFeatures.h"

namespace core::tracker {

using boost::posix_time::ptime;
using Kestrion::logTime;
using Kestrion::Platform;

void ScreenshotExtension::schedule(const Session& session, const ptime& from)
{
    Kestrion::ActivityTracker::CalculateScreenSlot(from, session.interval, static_cast<int>(frequency), slot, next);
}

void ScreenshotExtension::init(Session& session, const ptime& start, const NotificationSource&)
{
    Platform& platform = Platform::Instance();
    supported = platform.IsFeatureSupported(Platform::FEATURE_SCREENSHOTS);
    frequency = session.project.metadata.screen_frequency;
    if (frequency == 0) {
        LOG_DEBUG("Screen shots are disabled for project : " << session.project.name);
    } else if (supported && platform.IsFeatureRestricted(Platform::FEATURE_SCREENSHOTS)) {
        session.features |= Kestrion::SessionFeatures::ScreenshotsRestricted;
        LOG_DEBUG("Screenshots are disabled due to being restricted.");
    } else {
        schedule(session, start);
        LOG_DEBUG("Screen Frequency: " << frequency << " Screen Slot: " << logTime(slot)
                                       << " Screen Next: " << logTime(next));
    }
}

SessionExtension::StepResult ScreenshotExtension::pre_step(const Session& session, const ptime& now,
                                                           NotificationSource& reason)
{
    if (!supported) return Continue;
    const uint32_t configured = session.project.metadata.screen_frequency;
    if (configured != frequency) {
        LOG_INFO("Project update changed screen_frequency from " << frequency << " to " << configured
                                                                 << " while tracking");
        frequency = configured;
        if (frequency != 0)
            schedule(session, now);
        else
            slot = next = ptime();
    }
    if (frequency == 0) return Continue;
    switch (session.check_permission(true, Kestrion::Preferences::ConsentScreenshots.Get(),
                                     Platform::FEATURE_SCREENSHOTS)) {
    case 0:
        if (next.is_special()) schedule(session, now);
        return Continue;
    case 1:
        LOG_AUDIT("(TRACKING_STOPPED) "
                  << "Tracking is stopped for project(" << session.project.id
                  << ") due to Screenshots data consent/permission");
        reason = NotificationSource::PROJECT_CONFIGURATION_SCREENSHOT;
        return Stop;
    default:
        next = ptime(); // screenshots wait for the permission
        return Continue;
    }
}

void ScreenshotExtension::step(Session& session, const ptime& now)
{
    // A suspended `next` (not-a-date-time) compares false both ways: test it explicitly so nothing fires.
    if (!supported || frequency == 0 || next.is_special() || now < next) return;
    session.tracker.ScheduleScreenShot(session.project.id, slot, now,
                                       static_cast<int>(session.project.metadata.screen_blur));
    ptime from = slot +
        boost::posix_time::seconds(
                     Kestrion::ActivityTracker::screenSubSlotSeconds(session.interval, static_cast<int>(frequency)));
    if (now > from) from = now;
    schedule(session, from);
    LOG_DEBUG("Screen Slot: " << logTime(slot));
    LOG_DEBUG("Screen Next: " << logTime(next));
}

void ScreenshotExtension::clock_set_back(Session& session, const ptime&, const ptime& from)
{
    if (frequency != 0 && !next.is_special()) schedule(session, from);
}

void ScreenshotExtension::end_tracking(Session& session, const ptime& now, NotificationSource)
{
    if (supported && frequency != 0 && !slot.is_special() && !next.is_special() && now > slot && now < next)
        session.tracker.ScheduleScreenShot(session.project.id, slot, now,
                                           static_cast<int>(session.project.metadata.screen_blur));
}

} // namespace core::tracker
