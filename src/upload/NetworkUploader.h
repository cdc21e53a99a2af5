// Drains the pending queues of the store to the server, on the scheduler's "network" work item.
#pragma once
#include "platform/WorkScheduler.h"

namespace Kestrion {

class Storage;

class NetworkUploader {
public:
    // Keeps the store and binds its work to the scheduler; starts no work.
    NetworkUploader(WorkScheduler& scheduler, Storage& storage);
    ~NetworkUploader();
    NetworkUploader(const NetworkUploader&) = delete;
    NetworkUploader& operator=(const NetworkUploader&) = delete;

private:
    Storage& storage_;
    WorkScheduler::Definition work_;
};

} // namespace Kestrion
