#include "backend/CommandQueueHandler.h"

namespace Kestrion {

CommandQueueHandler::CommandQueueHandler(WorkScheduler& scheduler, Storage& storage)
    : storage_(storage), work_(scheduler)
{
    work_.name("CommandQueue");
}

CommandQueueHandler::~CommandQueueHandler() = default;

void CommandQueueHandler::Start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!work_.function() || (running_.valid() && !running_.finished())) return;
    running_ = work_.start();
}

void CommandQueueHandler::Stop(bool wait)
{
    WorkScheduler::Work work;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        work = running_;
        running_ = WorkScheduler::Work();
    }
    work.interrupt();
    if (wait) work.join();
}

} // namespace Kestrion
