// Fetches and runs the server's command queue on the scheduler's "CommandQueue" work item.
#pragma once
#include "platform/WorkScheduler.h"

#include <mutex>

namespace Kestrion {

class Storage;

class CommandQueueHandler {
public:
    // Keeps the store and binds its work to the scheduler; starts no work.
    CommandQueueHandler(WorkScheduler& scheduler, Storage& storage);
    ~CommandQueueHandler();
    CommandQueueHandler(const CommandQueueHandler&) = delete;
    CommandQueueHandler& operator=(const CommandQueueHandler&) = delete;

    // Submits the "CommandQueue" work when it has a body; a running one is left alone.
    void Start();
    // Interrupts the work; with wait, returns once it has finished.
    void Stop(bool wait);

private:
    Storage& storage_;
    WorkScheduler::Definition work_;
    WorkScheduler::Work running_;
    std::mutex mutex_; // guards running_
};

} // namespace Kestrion
