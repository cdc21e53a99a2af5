// What the run host shows: one status line per second from the backend, the helper and the uploader, and the
// closing summary.
#pragma once
#include "TrackingClock.h"

#include "model/NetworkStatus.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace Kestrion {
class Backend;
}
class DesktopWatch;
class HelperChild;

class StatusBoard {
public:
    // reportInterval: the length of an activity slot in seconds; desktop (may be null): whether the desktop's input
    // is there to count.
    StatusBoard(Kestrion::Backend& backend, HelperChild& helper, int reportInterval,
                const DesktopWatch* desktop = nullptr);
    ~StatusBoard();
    StatusBoard(const StatusBoard&) = delete;
    StatusBoard& operator=(const StatusBoard&) = delete;

    // Samples the helper and the backend; the line of this second (idleSince: since when the tracking is idle, or
    // not-a-date-time).
    std::string tick(int second, const boost::posix_time::ptime& idleSince = boost::posix_time::ptime());

    // The time the running tracking has run since its start, idle time and the returns from it included (zero while
    // none runs): the steady clock's, which a clock set back or forward meanwhile does not change.
    boost::posix_time::time_duration trackedFor();
    // How far the wall clock went ahead of trackedFor (negative: was set back) while the tracking ran, as trackedFor
    // last saw it.
    boost::posix_time::time_duration clockMoved() const { return trackingClock_.clockMoved(); }
    // Tracked seconds of the blocks the agent recorded since the board was made (its own records, not the
    // tracking's clock).
    boost::posix_time::time_duration recorded() const;
    // Records the service accepted since the board was made, as the upload loop counts them.
    uint64_t uploaded() const;
    // Screenshots taken (a screen's picture saved and queued), captures that found no screen, and screenshots
    // whose picture the service accepted, since the board was made.
    uint64_t screenshotsTaken() const;
    uint64_t capturesWithoutScreen() const;
    uint64_t screenshotsUploaded() const;
    std::string lastUploadResult() const;
    // The data folder whose disk the upload result looks at: nothing is "ok" while it refuses writes.
    void watchDisk(const std::string& dataFolder) { dataFolder_ = dataFolder; }

private:
    void onNetworkStatus(Kestrion::NetworkStatus status);
    // The slot's keyboard and mouse seconds and the foreground application, or that there is no desktop.
    std::string desktopText();

    Kestrion::Backend& backend_;
    HelperChild& helper_;
    int reportInterval_;
    const DesktopWatch* desktop_;
    TrackingClock trackingClock_;
    boost::posix_time::ptime slot_;
    int keyboardSeconds_ = 0;
    int mouseSeconds_ = 0;
    uint64_t recordedBefore_ = 0;
    uint64_t acceptedBefore_ = 0;
    uint64_t screensBefore_ = 0;
    uint64_t queuedBefore_ = 0;
    std::atomic<uint64_t> lastQueued_{0}; // at the last capture
    std::atomic<uint64_t> withoutScreen_{0};
    std::string dataFolder_;
    mutable std::mutex mutex_; // guards the upload result, written by the notification
    Kestrion::NetworkStatus status_ = Kestrion::NetworkStatus::Stopped;
    std::string result_ = "none yet";
    std::function<void()> unsubscribe_;
    std::function<void()> unsubscribeScreenshots_;
};
