// The one lifecycle of a background worker: a body on a work item of its own, started, asked to stop by any
// thread without blocking, and joined with a bound from any thread but its own (asserted). One state under one
// lock: stopped -> running -> stopping -> stopped (or back to running by a start on the body's own thread), and
// shut (no start from then on) from any of them.
//
//   Worker worker_{scheduler, "uploader"};
//   worker_.start([this] { loop(); }, [this] {   // wake: nudges the body's own waits
//       LockGuard lock(wakeMutex_);               // under the waiter's lock, or a wake between the loop's
//       wake_.notify_all();                       // check of stopRequested() and its wait is lost
//   });
//   worker_.requestStop();                    // any thread, never blocks; the body sees stopRequested()
//   if (!worker_.join(5s)) LOG_ERROR(...);     // any other thread
//   worker_.stopAndJoin(5s);                  // any thread: on the worker's own, it only asks
#pragma once
#include "core/RankedMutex.h"
#include "platform/WorkScheduler.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <string>

namespace Kestrion {

class Worker {
public:
    enum class State { Stopped, Running, Stopping, Shut };

    Worker(WorkScheduler& scheduler, std::string name);
    // Shuts and waits for the body (on its own thread: the body ends after its caller returns).
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs the body once on a work item; wake is called by every stop request, outside the worker's lock, to end
    // the body's own waits. False (nothing started) unless stopped: a stopping worker is joined first. On the
    // body's own thread while it is asked to stop, the new body follows on the same item once the current one
    // has returned (a stop asked before then drops it).
    bool start(std::function<void()> body, std::function<void()> wake = {});
    // Asks the body to end: interrupts its item and calls the wake; any thread, never blocks.
    void requestStop();
    // Asks the body to end and refuses every later start.
    void shut();
    // Interrupts the body's current wait (an interruption point) without asking it to end; any thread.
    void interrupt();
    // Waits up to the bound until the body that runs now has ended (a start after its end does not hold the
    // join); true when it has (or none ran). Not on the worker's own thread, and never while a lock is held.
    bool join(std::chrono::milliseconds bound);
    // A stop any thread may ask, the body's own included: asks the body to end and, from any other thread, waits
    // up to the bound until it has. True when it has ended; false at the bound, and at once on the worker's own
    // thread (the body ends after its caller returns).
    bool stopAndJoin(std::chrono::milliseconds bound);

    State state() const;
    // For the body: a stop or shut was asked since the start, or (on the body's thread) a body follows it.
    bool stopRequested() const;
    // The body runs and has not ended.
    bool alive() const;
    bool onOwnThread() const;

private:
    struct Core;
    void stop(bool shut);

    WorkScheduler& scheduler_;
    std::string name_;
    std::shared_ptr<Core> core_;
};

} // namespace Kestrion
