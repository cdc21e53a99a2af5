// The one scheduler of the workers that outlive any one backend: the main thread's sequence, the loopback servers'
// gates, forwardings, requests and teardowns, the analytics clients' senders, the automatic start/stop worker.
// Each of them is a Worker or a Sequence that its owner starts, stops and joins; the scheduler itself is made on
// first use, never destroyed (a worker may still end during the process's exit) and stopped in one place, at the
// process's exit, where every item left is interrupted and waited for with a bound, its thread's exit included.
#pragma once
#include "platform/WorkScheduler.h"

#include <chrono>

namespace Kestrion {

WorkScheduler& SharedScheduler();

// How long the exit waits, in all, for the items left on the shared scheduler.
inline constexpr std::chrono::seconds kSharedWorkExitBound{10};

// The exit's stop: interrupts every item and waits up to the bound until none is left; false when some still is.
// Work is accepted again afterwards. Tests call it to show that nothing of theirs is left running.
bool StopSharedWork(std::chrono::milliseconds bound = kSharedWorkExitBound);

// Has the exit's stop run before every exit handler registered so far as well. A library that frees itself at the
// exit calls it once its start registered that clean-up: the threads that used the library have then left, their
// thread-exit code included, before the library goes, also when the shared scheduler was made before it started.
void StopSharedWorkBeforeTheExitHandlersSoFar();

// The exit's bound in place of kSharedWorkExitBound, for a test that exits.
void SetSharedWorkExitBoundForTest(std::chrono::seconds bound);

} // namespace Kestrion
