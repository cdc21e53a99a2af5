// Drains the pending queues of the store to the server, on the scheduler's "network" work item.
#pragma once
#include "platform/WorkScheduler.h"

#include <atomic>
#include <mutex>

namespace Kestrion {

class Storage;
enum class NetworkStatus : int32_t;

class NetworkUploader {
public:
    // Keeps the store and binds its work to the scheduler; starts no work.
    NetworkUploader(WorkScheduler& scheduler, Storage& storage);
    ~NetworkUploader();
    NetworkUploader(const NetworkUploader&) = delete;
    NetworkUploader& operator=(const NetworkUploader&) = delete;

    // Marks data pending and wakes the loop; true when the store holds pending records.
    bool TriggerUpload();
    NetworkStatus GetStatus() const;
    // Interrupts the "network" work; with wait, returns once it has finished.
    void Stop(bool wait);
    // Held around each transmission; others take it to keep a record from being sent meanwhile.
    std::mutex& transmitLock() { return transmitMutex_; }
    bool dataPending() const { return dataPending_.load(); }

private:
    Storage& storage_;
    WorkScheduler::Definition work_;
    WorkScheduler::Work running_;
    std::mutex workMutex_; // guards running_
    std::mutex transmitMutex_;
    std::atomic<bool> dataPending_{false};
};

} // namespace Kestrion
