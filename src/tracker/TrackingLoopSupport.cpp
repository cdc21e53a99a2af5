#include "tracker/TrackingLoopSupport.h"

#include "core/Log.h"
#include "settings/Configuration.h"

#include <boost/core/demangle.hpp>

#include <typeinfo>

namespace Kestrion::loops {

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

void runProtected(const std::function<void()>& body, const std::function<void()>& failed)
{
    LOG_TRACE("Entering protected block");
    bool ok = false;
    try {
        body();
        ok = true;
        LOG_TRACE("Leaving block");
    } catch (const std::exception& e) {
        logLoopFailure(&e);
    } catch (...) {
        logLoopFailure(nullptr);
    }
    if (!ok && failed) failed();
    LOG_DEBUG("Tracking Thread Exit");
}

} // namespace Kestrion::loops
