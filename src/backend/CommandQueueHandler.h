// Fetches and runs the server's command queue on the scheduler's "CommandQueue" work item.
#pragma once
#include "platform/WorkScheduler.h"

namespace Kestrion {

class Storage;

class CommandQueueHandler {
public:
    // Keeps the store and binds its work to the scheduler; starts no work.
    CommandQueueHandler(WorkScheduler& scheduler, Storage& storage);
    ~CommandQueueHandler();
    CommandQueueHandler(const CommandQueueHandler&) = delete;
    CommandQueueHandler& operator=(const CommandQueueHandler&) = delete;

private:
    Storage& storage_;
    WorkScheduler::Definition work_;
};

} // namespace Kestrion
