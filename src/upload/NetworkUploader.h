// Drains the pending-upload queues of the store to the service, on the scheduler's "network" work item: one
// record at a time, the queues in a fixed order, a record leaving its queue only once it was delivered or the
// server asked not to retry it. A failed pass pauses with a growing back-off (2, 8, 32, 128, 512 s); a 401 makes
// the next pass recover the authentication first.
//
//   NetworkUploader uploader(scheduler, storage); // status Stopped, no work
//   uploader.Start();                             // the loop waits for TriggerUpload
//   storage.Add(record); uploader.TriggerUpload();
//   uploader.Stop(true);                          // before the uploader goes
//
// Lock order: wake mutex, then the store's mutex; transmit mutex, then the store's mutex. Other code that removes
// queued records holds transmitLock() while it does.
#pragma once
#include "core/RankedMutex.h"
#include "model/NetworkStatus.h"
#include "platform/WorkScheduler.h"
#include "platform/Worker.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Kestrion {

class Storage;
class RecordTransmitter;

// Advanced by the upload loop while it lives (also across its idle waits); the backend thread watches it.
extern std::atomic<uint32_t> uploadHeartbeat;
// Records the service accepted, counted by every upload loop of the process (records the server asked not to
// retry are not counted).
extern std::atomic<uint64_t> uploadsAccepted;
// Of those, the screenshots whose full picture was accepted (the last of a screenshot's two records).
extern std::atomic<uint64_t> screensAccepted;

class NetworkUploader {
public:
    // Sends through the service's REST API and object storage (RecordTransmission).
    NetworkUploader(WorkScheduler& scheduler, Storage& storage);
    // Sends through the given transmitter.
    NetworkUploader(WorkScheduler& scheduler, Storage& storage, std::unique_ptr<RecordTransmitter> transmitter);
    // The owner stops the loop with Stop(true) first; a loop still running is stopped and waited for here (by
    // the worker, the last member).
    ~NetworkUploader();
    NetworkUploader(const NetworkUploader&) = delete;
    NetworkUploader& operator=(const NetworkUploader&) = delete;

    // Starts the loop unless it runs.
    void Start();
    // Interrupts the loop, from any thread; with wait, until it has ended (at most a minute; at once on the
    // loop's own thread, where it ends after the caller returns).
    void Stop(bool wait);
    // Marks data as pending and wakes the loop; true when any counted queue holds a record.
    bool TriggerUpload();
    // Asks the loop to recover authentication before its next pass; dropped while stopped.
    void RequestAuthRecovery();
    NetworkStatus GetStatus() const { return status_.load(); }
    // Held while one record is transmitted and removed.
    RankedMutex<>& transmitLock() { return transmitMutex_; }

    // The pause that follows one of the given length: 2 s after none, four times as long below 300 s.
    static boost::posix_time::time_duration nextDelay(const boost::posix_time::time_duration& delay);

private:
    void setStatus(NetworkStatus status);
    void networkLoop();
    // How a queue's drain ended: every record went; a record waits for the disk (its own removal, or the saves a
    // record of tracked time waits for), which holds back only its queue; or a record failed to go, which holds
    // back every later queue too.
    enum class Drained { All, HeldByStorage, Failed };
    // One pass over the queues in their order; false unless every queue was drained.
    bool transmitAll();
    template <class T>
    Drained TransmitPending(bool trimToNewest);
    // Reports a record that could not become a request and was set aside in the storage file; the file goes
    // once the report was delivered with it, else it stays (the store bounds such files).
    void reportSetAside(const std::string& type, const std::string& storageName);
    bool recoverAuthentication();
    void pause(const char* reason);

    Storage& storage_;
    std::unique_ptr<RecordTransmitter> transmitter_;
    std::atomic<NetworkStatus> status_{NetworkStatus::Stopped};
    boost::posix_time::time_duration delay_{0, 0, 0};
    RankedMutex<> lifecycleMutex_{LockRank::UploaderLifecycle}; // one Start at a time
    RankedMutex<boost::mutex> wakeMutex_{LockRank::UploaderWake};
    boost::condition_variable_any wake_;
    bool dataPending_ = false;
    bool authRecoveryRequested_ = false;
    RankedMutex<> transmitMutex_{LockRank::UploaderTransmit};
    Worker worker_; // the loop, on the scheduler's "network" item
};

} // namespace Kestrion
