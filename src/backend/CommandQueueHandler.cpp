#include "backend/CommandQueueHandler.h"

namespace Kestrion {

CommandQueueHandler::CommandQueueHandler(WorkScheduler& scheduler, Storage& storage)
    : storage_(storage), work_(scheduler)
{
    work_.name("CommandQueue");
}

CommandQueueHandler::~CommandQueueHandler() = default;

} // namespace Kestrion
