#include "tracker/TrackingLoopSupport.h"

#include "core/Log.h"
#include "settings/Configuration.h"
#include "tracker/ActivityTracker.h"

#include <boost/core/demangle.hpp>
#include <boost/thread/thread.hpp>

#include <typeinfo>

namespace Kestrion {
namespace loops {

int activityInterval()
{
    constexpr int fallback = 600;
    const int interval = Configuration::Get<int>("activity.report_interval", 0);
    if (interval >= 60) return interval;
    LOG_ERROR("Activity interval " << interval << " is too short, using " << fallback);
    return fallback;
}

void logLoopFailure(const std::exception* failure)
{
    if (failure)
        LOG_ERROR_EX(*failure, "Exception occurred, ignoring : "
                                   << "type: " << boost::core::demangle(typeid(*failure).name())
                                   << " what: " << failure->what());
    else
        LOG_ERROR("Exception occurred, ignoring");
}

} // namespace loops

void TrackingLoopSupport::runTracking(const std::function<void()>& body, const std::function<void()>& failed)
{
    if (!boost::this_thread::interruption_requested()) tracker.trackingSource_ = source;
    LOG_TRACE("Entering protected block");
    bool ok = false;
    try {
        body();
        ok = true;
        LOG_TRACE("Leaving block");
    } catch (const std::exception& e) {
        loops::logLoopFailure(&e);
    } catch (...) {
        loops::logLoopFailure(nullptr);
    }
    if (!ok && failed) failed();
    LOG_DEBUG("Tracking Thread Exit");
}

void TrackingLoopSupport::selfInterrupt(NotificationSource reason)
{
    tracker.trackingSource_ = reason;
    tracker.currentTrackingWork().interrupt();
}

std::string TrackingLoopSupport::shown() const
{
    return "[" + project.name + ":" + std::to_string(task.id) + "]";
}

} // namespace Kestrion
