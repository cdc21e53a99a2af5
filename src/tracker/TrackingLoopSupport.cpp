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

boost::posix_time::ptime TrackingLoopSupport::cutSlot(const boost::posix_time::ptime& start,
                                                      const boost::posix_time::ptime& end, const LimitInfo& limit,
                                                      boost::posix_time::time_duration& cut,
                                                      NotificationSource& reason)
{
    const boost::posix_time::time_duration none = boost::posix_time::seconds(0);
    bool adjusted = false;
    boost::posix_time::ptime cutEnd = tracker.AdjustForAutoStopLimits(project.id, start, end, cut, &adjusted);
    if (cut != none || adjusted) reason = NotificationSource::AUTO_START_STOP;
    if (limit != LimitInfo()) {
        boost::posix_time::time_duration extra = none;
        cutEnd = tracker.AdjustForLimits(project.id, start, cutEnd, extra);
        cut += extra;
        if (extra != none) reason = NotificationSource::LIMIT;
    }
    return cutEnd;
}

} // namespace Kestrion
