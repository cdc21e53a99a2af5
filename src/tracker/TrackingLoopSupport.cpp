#include "tracker/TrackingLoopSupport.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "settings/Configuration.h"
#include "tracker/ActivityTracker.h"
#include "tracker/LogTime.h"

#include <boost/core/demangle.hpp>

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

boost::posix_time::ptime wholeSecond(const boost::posix_time::ptime& reading)
{
    if (reading.is_special()) return reading;
    return boost::posix_time::ptime(reading.date(), boost::posix_time::seconds(reading.time_of_day().total_seconds()));
}

boost::posix_time::ptime latestSeen(const boost::posix_time::ptime& latest, const boost::posix_time::ptime& workEnd)
{
    const boost::posix_time::ptime ended = wholeSecond(workEnd);
    if (ended.is_special() || (!latest.is_special() && ended <= latest)) return latest;
    return ended;
}

std::string untrackedGapText(const boost::posix_time::ptime& latest, const boost::posix_time::ptime& from)
{
    return "No tick of the tracking from " + logTime(latest) + " to " + logTime(from) +
        " (the machine asleep, the process stopped, or the clock set forward): the " +
        std::to_string((from - latest).total_seconds()) + " s between are no tracked time";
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

bool TrackingLoopSupport::beginTracking(const std::function<bool()>& part)
{
    if (!tracker.stopPending) tracker.trackingSource_ = source;
    LOG_TRACE("Entering protected block");
    return protectedStep(part);
}

bool TrackingLoopSupport::protectedStep(const std::function<bool()>& part)
{
    bool ok = false;
    try {
        if (!part()) return false;
        endSteps();
        ok = true;
        LOG_TRACE("Leaving block");
    } catch (const std::exception& e) {
        loops::logLoopFailure(&e);
    } catch (...) {
        loops::logLoopFailure(nullptr);
    }
    if (!ok) failed();
    LOG_DEBUG("Tracking Thread Exit");
    return true;
}

void TrackingLoopSupport::selfInterrupt(NotificationSource reason)
{
    tracker.stopSession(Clock::NowSeconds(), reason);
}

bool TrackingLoopSupport::stopAsked() const { return tracker.stopPending; }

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
