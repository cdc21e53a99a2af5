// Tells other threads when a thread has run its exit code: what runs after its function has returned and before
// the thread is gone, the destructors of its thread-local objects and the thread-exit handlers of the libraries it
// used (OpenSSL's per-thread state, for one). Armed on the thread itself; a thread whose exit code has run is
// joined at once.
//
//   auto exit = ThreadExit::Arm();                  // on the thread
//   if (exit->waitUntil(deadline)) thread.join();   // elsewhere
#pragma once
#include "core/RankedMutex.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <memory>

namespace Kestrion {

class ThreadExit {
public:
    // On the thread to watch.
    static std::shared_ptr<const ThreadExit> Arm();

    // Waits until the thread's exit code has run, or the deadline; true when it has.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) const;

private:
    static pthread_key_t key();
    static void keyDestructor(void* armed);

    mutable RankedMutex<> mutex_{LockRank::ThreadExit};
    mutable std::condition_variable_any passed_;
    bool done_ = false;
    int rounds_ = 0; // of the thread's key destructors so far; on that thread only
};

} // namespace Kestrion
