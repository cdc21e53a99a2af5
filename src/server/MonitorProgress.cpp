#include "server/NetworkAccessDetail.h"
#include "server/RequestStop.h"

#include "core/Clock.h"
#include "core/Log.h"

#include <boost/thread/thread.hpp>

#include <atomic>

namespace NetworkAccess {
namespace {

const boost::posix_time::time_duration kStallLimit = boost::posix_time::seconds(60);
const boost::posix_time::time_duration kWarnAfter = boost::posix_time::seconds(10);
const boost::posix_time::time_duration kWarnEvery = boost::posix_time::seconds(5);
constexpr std::chrono::milliseconds kReplyGrace = std::chrono::seconds(5);

std::atomic<long long> graceOverride{0};
std::atomic<ProgressObserver> progressObserver{nullptr};
thread_local const RequestStop* innermostStop = nullptr;

bool interruptionRequested()
{
    return boost::this_thread::interruption_enabled() && boost::this_thread::interruption_requested();
}

// Whether the request's stop ends the transfer now. A reply whose declared length came in whole is the
// answer. A request that has not gone out whole is given up at once: the service cannot have acted on it. One that
// has may already be done there, so it is given the reply grace to be answered.
bool stopEnds(MonitorProgress& monitor, double downloadTotal, double downloaded, double uploadTotal, double uploaded)
{
    if (downloadTotal > 0 && downloaded >= downloadTotal) return false;
    if (!monitor.requestIssued || uploaded < uploadTotal) return true;
    const auto now = std::chrono::steady_clock::now();
    if (!monitor.stopSeenAt) {
        monitor.stopSeenAt = now;
        LOG_DEBUG(monitor.url << " went out whole: waiting up to " << replyGrace().count()
                              << " ms for its reply before its stop ends it");
    }
    return now - *monitor.stopSeenAt > replyGrace();
}

} // namespace

RequestStop::RequestStop(const std::atomic<bool>& stop) : stop_(stop), outer_(innermostStop) { innermostStop = this; }

RequestStop::~RequestStop() { innermostStop = outer_; }

bool RequestStop::Asked()
{
    for (const RequestStop* scope = innermostStop; scope != nullptr; scope = scope->outer_)
        if (scope->stop_.load()) return true;
    return false;
}

std::chrono::milliseconds replyGrace()
{
    const long long grace = graceOverride.load();
    return grace > 0 ? std::chrono::milliseconds(grace) : kReplyGrace;
}

void setReplyGraceForTest(std::chrono::milliseconds grace) { graceOverride = grace.count(); }

void setProgressObserverForTest(ProgressObserver observer) { progressObserver = observer; }

MonitorProgress::MonitorProgress(std::string requestUrl, TransferProgress* callback, CURL* requestHandle)
    : url(std::move(requestUrl)), handle(requestHandle), startTime(Kestrion::Clock::NowSeconds()),
      lastTraffic(startTime), lastWarning(startTime), progress(callback && *callback ? callback : nullptr)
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
    if (monitor.handle != nullptr) {
        long requestBytes = 0;
        if (curl_easy_getinfo(monitor.handle, CURLINFO_REQUEST_SIZE, &requestBytes) == CURLE_OK)
            monitor.requestIssued = requestBytes > 0;
    }
    if (const ProgressObserver observer = progressObserver.load()) observer(monitor);
    if (now - monitor.lastTraffic > kStallLimit) {
        LOG_ERROR(monitor.url << " NO traffic for 60 seconds. Aborting request. Start Time : " << monitor.startTime);
        monitor.stalled = true;
        return 1;
    }
    if (now - monitor.lastTraffic > kWarnAfter && now - monitor.lastWarning > kWarnEvery) {
        monitor.lastWarning = now;
        LOG_DEBUG(monitor.url << " Possible traffic issue");
    }
    // Only looked at: an interruption stays pending for the thread's next interruption point.
    const bool stopAsked = RequestStop::Asked();
    if ((stopAsked || interruptionRequested()) && stopEnds(monitor, downloadTotal, downloaded, uploadTotal, uploaded)) {
        LOG_DEBUG((stopAsked ? "Aborting network operation at request of its stop"
                             : "Aborting network operation at request of thread interruption"));
        return 1;
    }
    if (monitor.progress != nullptr && !(*monitor.progress)(downloadTotal, downloaded, uploadTotal, uploaded)) return 1;
    return 0;
}

} // namespace NetworkAccess
