#include "platform/SharedWork.h"

#include "core/Log.h"

#include <cstdlib>

namespace Kestrion {
namespace {

void stopAtExit()
{
    if (!StopSharedWork()) LOG_ERROR("Work of the process still ran " << kSharedWorkExitBound.count() << " s into its exit");
}

} // namespace

WorkScheduler& SharedScheduler()
{
    static auto* const scheduler = [] {
        auto* made = new WorkScheduler;
        std::atexit(&stopAtExit);
        return made;
    }();
    return *scheduler;
}

bool StopSharedWork(std::chrono::milliseconds bound) { return SharedScheduler().stopWithin(bound); }

void StopSharedWorkBeforeTheExitHandlersSoFar()
{
    (void)SharedScheduler();
    std::atexit(&stopAtExit); // the exit handlers run newest first; the second stop finds nothing left
}

} // namespace Kestrion
