#include "StatusBoard.h"

#include "DesktopWatch.h"
#include "HelperChild.h"

#include "core/Clock.h"
#include "core/Notifications.h"
#include "model/Project.h"
#include "model/UserInfo.h"
#include "tracker/ActivityTracker.h"
#include "tracker/Backend.h"
#include "UserTexts.h"
#include "upload/NetworkUploader.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <optional>
#include <sstream>

using boost::posix_time::ptime;

namespace {

ptime slotOf(const ptime& at, int interval)
{
    const long seconds = at.time_of_day().total_seconds();
    return ptime(at.date(), boost::posix_time::seconds(seconds - seconds % interval));
}

std::string clockTime(const ptime& at) { return boost::posix_time::to_simple_string(at.time_of_day()).substr(0, 8); }

const char* statusText(Kestrion::NetworkStatus status)
{
    switch (status) {
    case Kestrion::NetworkStatus::Stopped: return "stopped";
    case Kestrion::NetworkStatus::Idle: return "idle";
    case Kestrion::NetworkStatus::Uploading: return "uploading";
    case Kestrion::NetworkStatus::Paused: return "paused after a failure";
    case Kestrion::NetworkStatus::Recovering: return "renewing the sign-in";
    }
    return "unknown";
}

} // namespace

StatusBoard::StatusBoard(Kestrion::Backend& backend, HelperChild& helper, int reportInterval,
                         const DesktopWatch* desktop)
    : backend_(backend), helper_(helper), reportInterval_(reportInterval > 0 ? reportInterval : 600), desktop_(desktop)
{
    recordedBefore_ = Kestrion::secondsRecorded.load();
    acceptedBefore_ = Kestrion::uploadsAccepted.load();
    screensBefore_ = Kestrion::screensAccepted.load();
    unsubscribe_ = Kestrion::NetworkStatusChanged.subscribe(
        [this](Kestrion::NetworkStatus status) { onNetworkStatus(status); });
    queuedBefore_ = Kestrion::screensQueued.load();
    lastQueued_ = queuedBefore_;
    // Told after each capture once its screens are queued, also when it found none (on the main thread, in the
    // order of the captures, which are minutes apart).
    unsubscribeScreenshots_ = Kestrion::ScreenshotTaken.subscribe([this] {
        const uint64_t queued = Kestrion::screensQueued.load();
        if (queued == lastQueued_.exchange(queued)) ++withoutScreen_;
    });
}

uint64_t StatusBoard::screenshotsTaken() const { return Kestrion::screensQueued.load() - queuedBefore_; }

uint64_t StatusBoard::capturesWithoutScreen() const { return withoutScreen_.load(); }

StatusBoard::~StatusBoard()
{
    if (unsubscribeScreenshots_) unsubscribeScreenshots_();
    if (unsubscribe_) unsubscribe_();
}

uint64_t StatusBoard::screenshotsUploaded() const { return Kestrion::screensAccepted.load() - screensBefore_; }

void StatusBoard::onNetworkStatus(Kestrion::NetworkStatus status)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const ptime now = boost::posix_time::second_clock::local_time();
    if (status_ == Kestrion::NetworkStatus::Uploading && status == Kestrion::NetworkStatus::Idle)
        result_ = "ok at " + clockTime(now);
    else if (status == Kestrion::NetworkStatus::Paused)
        result_ = "failed at " + clockTime(now) + ", retrying";
    else if (status == Kestrion::NetworkStatus::Recovering)
        result_ = "refused at " + clockTime(now) + ", renewing the sign-in";
    status_ = status;
}

boost::posix_time::time_duration StatusBoard::trackedFor() { return trackingClock_.sample(backend_); }

uint64_t StatusBoard::uploaded() const { return Kestrion::uploadsAccepted.load() - acceptedBefore_; }

boost::posix_time::time_duration StatusBoard::recorded() const
{
    return boost::posix_time::seconds(static_cast<long>(Kestrion::secondsRecorded.load() - recordedBefore_));
}

std::string StatusBoard::lastUploadResult() const
{
    // What was sent is not done with until its removal is saved: no "ok" while the disk refuses that.
    if (const std::string disk = diskText(dataFolder_); !disk.empty())
        return std::string("waiting: ") + (disk.find(" is full (") != std::string::npos ? "the disk is full"
                                                                                      : "the disk is failing");
    std::lock_guard<std::mutex> lock(mutex_);
    return result_ + " (uploader " + statusText(status_) + ")";
}

std::string StatusBoard::desktopText()
{
    bool mouse = false;
    bool keyboard = false;
    const bool helperAnswered = helper_.GetActivity(mouse, keyboard);
    keyboardSeconds_ += keyboard ? 1 : 0;
    mouseSeconds_ += mouse ? 1 : 0;
    core::providers::impl::GrabberInfo application = helper_.servedApplication();
    const bool applicationAnswered = helper_.GetActiveURL(application);
    std::ostringstream line;
    line << " | slot " << clockTime(slot_);
    if (desktop_ != nullptr && !desktop_->present()) {
        line << " | no desktop";
        return line.str();
    }
    line << " keyboard " << keyboardSeconds_ << " s mouse " << mouseSeconds_ << " s";
    if (!helperAnswered || !applicationAnswered)
        line << " | no helper";
    else if (application.name.empty() && application.binary.empty())
        line << " | no foreground application";
    else
        line << " | " << (application.name.empty() ? "" : "\"" + application.name + "\" ") << application.binary
             << (application.title.empty() ? "" : " \"" + application.title + "\"");
    return line.str();
}

std::string StatusBoard::tick(int second, const ptime& idleSince)
{
    const ptime now = boost::posix_time::second_clock::local_time();
    const ptime slot = slotOf(now, reportInterval_);
    if (slot != slot_) {
        slot_ = slot;
        keyboardSeconds_ = mouseSeconds_ = 0;
    }
    const uint64_t pending = backend_.GetPendingCount();

    std::ostringstream line;
    line << "[" << second << "] ";
    if (backend_.IsLoggedIn()) {
        const Kestrion::UserInfo user = backend_.GetUserInfo();
        line << user.name << " <" << user.email << ">";
    } else {
        line << "not signed in";
    }
    // The tracking's clock runs from its start, idle time included; what is recorded are the agent's blocks.
    if (backend_.IsTracking()) {
        line << " | tracking \"" << backend_.GetCurrentProject().name << "\" " << durationText(trackedFor())
             << " since its start";
    } else {
        line << " | not tracking";
    }
    line << ", " << durationText(recorded()) << " recorded";
    if (!idleSince.is_special()) line << ", idle since " << localClockText(idleSince);
    line << desktopText();
    line << " | screenshots " << screenshotsTaken() << " taken " << screenshotsUploaded() << " uploaded";
    if (const uint64_t none = capturesWithoutScreen()) line << " (" << none << " found no screen)";
    line << " | queued " << pending << " uploaded " << uploaded() << " | last upload " << lastUploadResult();
    return line.str();
}
