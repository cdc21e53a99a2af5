#include "upload/NetworkUploader.h"

#include "core/Clock.h"
#include "core/Exception.h"
#include "core/HttpError.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "platform/Platform.h"
#include "storage/Storage.h"
#include "storage/StorageIO.h"
#include "storage/StorageReport.h"
#include "upload/RecordTransmission.h"
#include "upload/RecordTransmitter.h"
#include "upload/UploadBackend.h"

#include <boost/core/demangle.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>
#include <type_traits>
#include <typeinfo>

namespace Kestrion {

std::atomic<uint32_t> uploadHeartbeat{0};
std::atomic<uint64_t> uploadsAccepted{0};
std::atomic<uint64_t> screensAccepted{0};

namespace {

const boost::posix_time::seconds kWaitPeriod(10);
// How long Stop(true) waits for the loop, which ends at its next interruption point.
constexpr auto kStopJoin = std::chrono::seconds(60);

} // namespace

NetworkUploader::NetworkUploader(WorkScheduler& scheduler, Storage& storage)
    : NetworkUploader(scheduler, storage, std::make_unique<RecordTransmission>())
{}

NetworkUploader::NetworkUploader(WorkScheduler& scheduler, Storage& storage,
                                 std::unique_ptr<RecordTransmitter> transmitter)
    : storage_(storage), transmitter_(std::move(transmitter)), worker_(scheduler, "network")
{
    try {
        NetworkStatusChanged.notify(NetworkStatus::Stopped);
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to publish the network status");
    }
}

NetworkUploader::~NetworkUploader() = default;

boost::posix_time::time_duration NetworkUploader::nextDelay(const boost::posix_time::time_duration& delay)
{
    if (delay.total_seconds() == 0) return boost::posix_time::seconds(2);
    if (delay >= boost::posix_time::seconds(300)) return delay;
    return delay * 4;
}

void NetworkUploader::setStatus(NetworkStatus status)
{
    if (status_.exchange(status) == status) return;
    try {
        NetworkStatusChanged.notify(status);
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to publish the network status");
    }
}

void NetworkUploader::Start()
{
    LockGuard lifecycle(lifecycleMutex_);
    if (worker_.alive()) {
        LOG_DEBUG("Skip network loop start. Status: [" << static_cast<int>(GetStatus()) << "]");
        return;
    }
    setStatus(NetworkStatus::Idle);
    {
        LockGuard lock(wakeMutex_);
        authRecoveryRequested_ = false;
    }
    worker_.start([this] { networkLoop(); });
}

void NetworkUploader::Stop(bool wait)
{
    LOG_DEBUG("Stop network thread");
    worker_.requestStop();
    if (!wait) {
        LOG_DEBUG("NOT Waiting for network");
        return;
    }
    LOG_DEBUG("Waiting for network");
    if (!worker_.stopAndJoin(kStopJoin)) LOG_INFO("The network loop ends after this stop returns");
}

bool NetworkUploader::TriggerUpload()
{
    LockGuard lock(wakeMutex_);
    dataPending_ = true;
    wake_.notify_one();
    return storage_.PendingCount() != 0;
}

void NetworkUploader::RequestAuthRecovery()
{
    if (GetStatus() == NetworkStatus::Stopped) return;
    LockGuard lock(wakeMutex_);
    authRecoveryRequested_ = true;
    wake_.notify_one();
}

void NetworkUploader::pause(const char* reason)
{
    LOG_INFO(reason << delay_.total_seconds() << "s");
    boost::this_thread::interruption_point();
    Clock::SleepFor(delay_);
    boost::this_thread::interruption_point();
}

void NetworkUploader::networkLoop()
{
    LOG_TRACE("Entering protected block");
    try {
        delay_ = boost::posix_time::seconds(0);
        setStatus(NetworkStatus::Idle);
        LOG_DEBUG("Thread Start");
        for (;;) {
            bool recover = false;
            const auto nothingToDo = [this] {
                return storage_.PendingCount() == 0 && !dataPending_ && !authRecoveryRequested_;
            };
            bool idle = false;
            {
                LockGuard lock(wakeMutex_);
                idle = nothingToDo();
            }
            // Announced without the wait's lock: the notification may wait for its turn.
            if (idle) setStatus(NetworkStatus::Idle);
            {
                UniqueLock<RankedMutex<boost::mutex>> lock(wakeMutex_);
                while (nothingToDo()) {
                    // A timeout only beats the heart; only a notification looks at the queues again.
                    while (wake_.wait_for(lock, boost::chrono::seconds(kWaitPeriod.total_seconds())) ==
                           boost::cv_status::timeout)
                        ++uploadHeartbeat;
                    LOG_DEBUG("Check Condition");
                }
                recover = authRecoveryRequested_;
                dataPending_ = false;
                LOG_DEBUG("Condition Triggered");
            }
            ++uploadHeartbeat;

            if (recover && !recoverAuthentication()) {
                delay_ = nextDelay(delay_);
                pause("Pausing network layer due to error during Authentication recovery. Delay : ");
                continue;
            }
            if (transmitAll()) {
                delay_ = boost::posix_time::seconds(0);
            } else {
                delay_ = nextDelay(delay_);
                setStatus(NetworkStatus::Paused);
                pause("Pausing network layer due to Network/Server Error. Delay : ");
            }
        }
    } catch (const boost::thread_interrupted&) {
        LOG_DEBUG("Thread Interrupt");
        LOG_TRACE("Leaving block");
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e,
                     "Exception occurred, ignoring : type: " << boost::core::demangle(typeid(e).name())
                                                             << " what: " << e.what());
    } catch (...) {
        LOG_ERROR("Exception occurred, ignoring");
    }
    setStatus(NetworkStatus::Stopped);
    LOG_DEBUG("Thread Stop");
}

bool NetworkUploader::transmitAll()
{
    struct Queue {
        Drained (NetworkUploader::*transmit)(bool);
        bool trimToNewest;
        bool tracked; // the tracked time
        bool afterTracked; // must reach the server after the tracked time queued before it
    };
    // The fixed order of the queues.
    static const Queue kQueues[] = {
        {&NetworkUploader::TransmitPending<TrackingStateData>, false, false, false},
        {&NetworkUploader::TransmitPending<LocationFeatureState>, true, false, false},
        {&NetworkUploader::TransmitPending<TrackingFeatureState>, false, false, false},
        {&NetworkUploader::TransmitPending<ActivityData>, false, true, false},
        {&NetworkUploader::TransmitPending<TaskComplete>, false, false, true},
        {&NetworkUploader::TransmitPending<TaskDelete>, false, false, true},
        {&NetworkUploader::TransmitPending<ApplicationData>, false, false, false},
        {&NetworkUploader::TransmitPending<UrlData>, false, false, false},
        {&NetworkUploader::TransmitPending<TaskNoteData>, false, false, false},
        {&NetworkUploader::TransmitPending<NoteData>, false, false, false},
        {&NetworkUploader::TransmitPending<LocationData>, false, false, false},
        {&NetworkUploader::TransmitPending<ScreenData>, false, false, false},
        {&NetworkUploader::TransmitPending<FullScreenData>, false, false, false},
    };
    // Records written while the disk refused them go to disk before anything is sent.
    if (!storage_.SaveUnsaved()) LOG_ERROR("Queued records are still not saved");
    // A failed record holds back every later record of its queue and every later queue, so the server sees
    // the records in the order they were queued (tracked time before the task's completion). One that waits for
    // the disk holds back its own queue, and when it is tracked time the tasks' completions and deletions too;
    // the other queues do not depend on it.
    bool drained = true;
    bool trackedHeld = false;
    for (const Queue& queue : kQueues) {
        if (queue.afterTracked && trackedHeld) continue;
        const Drained result = (this->*queue.transmit)(queue.trimToNewest);
        if (result == Drained::Failed) return false;
        if (result == Drained::HeldByStorage) {
            drained = false;
            trackedHeld = trackedHeld || queue.tracked;
        }
    }
    return drained;
}

template <class T>
NetworkUploader::Drained NetworkUploader::TransmitPending(bool trimToNewest)
{
    try {
        if (trimToNewest) storage_.KeepNewest<T>();
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to save the queue of " << TypeName<T>());
        return Drained::HeldByStorage;
    }
    while (!storage_.IsEmpty<T>()) {
        switch (storage_.FrontHoldOf<T>()) {
        case Storage::FrontHold::None: break;
        case Storage::FrontHold::RemovalUnsaved:
            // A record that left the queue is still in its file: sending more would send them all again after a crash.
            LOG_ERROR("Holding back " << TypeName<T>() << " until the removal of an uploaded record is saved");
            return Drained::HeldByStorage;
        case Storage::FrontHold::NoRoomForRemoval:
            // Its removal could not be logged after its upload: it waits until the disk takes it.
            LOG_ERROR("Holding back " << TypeName<T>() << " until the disk has room for the removal of its record");
            return Drained::HeldByStorage;
        case Storage::FrontHold::StateUnsaved:
            LOG_ERROR("Holding back " << TypeName<T>() << " until its records or the end of the recorded time are saved");
            return Drained::HeldByStorage;
        }
        std::string setAside;
        bool saved = true;
        try {
            // Taken, sent and removed under one lock: whoever else removes records holds it too.
            LockGuard lock(transmitMutex_);
            if (storage_.IsEmpty<T>()) break;
            const T& record = storage_.Front<T>();
            setStatus(NetworkStatus::Uploading);
            bool unsendable = false;
            try {
                transmitter_->Transmit(record);
                ++uploadsAccepted;
                if constexpr (std::is_same_v<T, FullScreenData>) ++screensAccepted;
            } catch (const Exception::UnauthorizedError&) {
                throw; // never discarded, whatever the flag says
            } catch (const Exception::ServerError& e) {
                if (!HttpError::DiscardRequested(e)) throw;
                LOG_INFO("Server requested we not retry request. Discarding " << TypeName<T>());
            } catch (const UnsendableRecord& e) {
                // The record cannot become a request: it would stop its queue on every pass.
                LOG_ERROR_EX(e, "Unable to send " << TypeName<T>() << ": the record is set aside");
                unsendable = true;
            }
            // Past this point the record leaves its queue, saved or not: it is never sent again.
            if (unsendable)
                setAside = storage_.SetAsideFront<T>(&saved);
            else
                saved = storage_.PopFront<T>();
        } catch (const Exception::NetworkError& e) {
            LOG_ERROR_EX(e, "Network Error uploading " << TypeName<T>());
            return Drained::Failed;
        } catch (const Exception::UnauthorizedError& e) {
            LOG_ERROR_EX(e, "Unauthorized: ");
            if (UploadBackend* backend = UploadBackend::Installed()) {
                backend->AuthenticationFailure();
            } else {
                LOG_AUDIT("(AUTH_FAIL) Authentication error. Checking severity with network manager");
                RequestAuthRecovery();
            }
            return Drained::Failed;
        } catch (const Exception::ServerError& e) {
            LOG_ERROR_EX(e, "Error uploading " << TypeName<T>());
            return Drained::Failed;
        } catch (const Exception::StorageNotSavedError& e) {
            // The set-aside copy the disk refused: the record stays, and waits for the disk as a removal does.
            LOG_ERROR_EX(e, "Storage failure uploading " << TypeName<T>() << ": the record stays queued");
            return Drained::HeldByStorage;
        } catch (const std::exception& e) {
            // Any other failure (a reply the client cannot read, a file that could not be read): the record stays
            // and the pass is tried again after the pause.
            LOG_ERROR_EX(e, "Failure uploading " << TypeName<T>() << ": the record stays queued");
            return Drained::Failed;
        }
        if (!setAside.empty()) reportSetAside(TypeName<T>(), setAside);
        if (!saved) {
            // The record left its queue in memory; the disk is tried again by the next pass, after the pause.
            LOG_ERROR("Storage failure uploading " << TypeName<T>() << ": its removal is saved with the next change");
            return Drained::HeldByStorage;
        }
        delay_ = boost::posix_time::seconds(0);
        boost::this_thread::interruption_point();
    }
    return Drained::All;
}

void NetworkUploader::reportSetAside(const std::string& type, const std::string& storageName)
{
    try {
        std::unique_ptr<StorageReport> report = StorageReport::Create();
        report->AppendLine("A queued " + type + " record could not be sent and was set aside in " + storageName);
        const auto slash = storageName.find_last_of('/');
        report->Attach(slash == std::string::npos ? storageName : storageName.substr(slash + 1), storageName);
        if (!report->Send()) {
            LOG_INFO("Kept " << storageName << " until a report about it is delivered");
            return;
        }
        Platform::Instance().DeleteStorageFile(storageName);
        Platform::Instance().DeleteStorageFile(storageName + ".lock"); // of the write that made it
        LOG_INFO("Removed " << storageName << ": its report was delivered");
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to report the set-aside " << type << " record");
    }
}

bool NetworkUploader::recoverAuthentication()
{
    setStatus(NetworkStatus::Recovering);
    UploadBackend* backend = UploadBackend::Installed();
    if (backend == nullptr) return false;
    const int refreshed = backend->RefreshCredentials(false);
    if (refreshed == UploadBackend::RenewalFailed) return false;
    if (refreshed == UploadBackend::Rejected) {
        backend->AuthenticationFailureLogOut();
        return false;
    }
    try {
        backend->ValidateToken();
    } catch (const Exception::UnauthorizedError&) {
        if (!backend->IsTokenExpired()) backend->AuthenticationFailureLogOut();
        return false;
    } catch (const Exception::ForbiddenError&) {
        if (!backend->IsTokenExpired()) backend->AuthenticationFailureLogOut();
        return false;
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to validate the token");
        return false;
    }
    {
        LockGuard lock(wakeMutex_);
        authRecoveryRequested_ = false;
    }
    delay_ = boost::posix_time::seconds(0);
    return true;
}

} // namespace Kestrion
