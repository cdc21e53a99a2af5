#include "server/NetworkAccessDetail.h"

#include "core/Clock.h"
#include "core/Log.h"

#include <boost/thread/thread.hpp>

namespace NetworkAccess {
namespace {

const boost::posix_time::time_duration kStallLimit = boost::posix_time::seconds(60);
const boost::posix_time::time_duration kWarnAfter = boost::posix_time::seconds(10);
const boost::posix_time::time_duration kWarnEvery = boost::posix_time::seconds(5);

} // namespace

MonitorProgress::MonitorProgress(std::string requestUrl, TransferProgress* callback)
    : url(std::move(requestUrl)), startTime(Kestrion::Clock::NowSeconds()), lastTraffic(startTime),
      lastWarning(startTime), progress(callback && *callback ? callback : nullptr)
{}

int monitorProgressFunction(MonitorProgress& monitor, double downloadTotal, double downloaded, double uploadTotal,
                            double uploaded)
{
    const auto now = Kestrion::Clock::NowSeconds();
    monitor.downloadTotal = downloadTotal;
    monitor.uploadTotal = uploadTotal;
    if (downloaded > monitor.downloaded || uploaded > monitor.uploaded) {
        monitor.lastTraffic = now;
        monitor.downloaded = downloaded;
        monitor.uploaded = uploaded;
    }
    if (now - monitor.lastTraffic > kStallLimit) {
        LOG_ERROR(monitor.url << " NO traffic for 60 seconds. Aborting request. Start Time : " << monitor.startTime);
        return 1;
    }
    if (now - monitor.lastTraffic > kWarnAfter && now - monitor.lastWarning > kWarnEvery) {
        monitor.lastWarning = now;
        LOG_DEBUG(monitor.url << " Possible traffic issue");
    }
    // Only looked at: the request stays pending for the thread's next interruption point.
    if (boost::this_thread::interruption_enabled() && boost::this_thread::interruption_requested()) {
        LOG_DEBUG("Aborting network operation at request of thread interruption");
        return 1;
    }
    if (monitor.progress != nullptr && !(*monitor.progress)(downloadTotal, downloaded, uploadTotal, uploaded)) return 1;
    return 0;
}

} // namespace NetworkAccess
