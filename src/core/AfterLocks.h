// Calls a thread holds back while it holds a lock under which no notification may take its turn: a Serial lock
// ranked after NotificationTurn (one refresh of a token, one discovery download), held across a request whose
// reply is announced. The ranked mutex counts these locks; letting go of the last one runs what waited, in order.
//
//   AfterLocks::Run([=] { signal.notify(name, value); });   // now, or once the thread lets go of such locks
#pragma once
#include "core/LockRank.h"

#include <functional>

namespace Kestrion::AfterLocks {

// Whether a lock of this rank holds such calls back while the thread holds it.
bool HoldsBack(LockRank rank);
// Runs the call now when the calling thread holds no such lock, else when it lets go of the last one; a call
// that throws there is logged, and the others still run.
void Run(std::function<void()> call);
// By the ranked mutex: one such lock taken, and let go.
void Taken();
void Released();

} // namespace Kestrion::AfterLocks
