#include "core/AfterLocks.h"

#include "core/Log.h"

#include <deque>
#include <exception>
#include <utility>

namespace Kestrion::AfterLocks {
namespace {

// Trivially destructible, so that a lock let go by a static destructor after the thread's end still finds it.
struct ThreadState {
    int held = 0; // such locks held (a recursive one counts each time)
    bool waiting = false; // calls are queued
    bool running = false; // the queue is being run
};
thread_local ThreadState state;

std::deque<std::function<void()>>& queued()
{
    thread_local std::deque<std::function<void()>> calls;
    return calls;
}

} // namespace

bool HoldsBack(LockRank rank)
{
    return HeldWhileBlocking(rank) && static_cast<int>(rank) > static_cast<int>(LockRank::NotificationTurn);
}

void Run(std::function<void()> call)
{
    if (state.held == 0) {
        call();
        return;
    }
    queued().push_back(std::move(call));
    state.waiting = true;
}

void Taken() { ++state.held; }

void Released()
{
    // A call run from the queue that takes and lets go of such a lock leaves what it queued to this loop.
    if (--state.held > 0 || !state.waiting || state.running) return;
    state.running = true;
    auto& calls = queued();
    while (!calls.empty()) {
        const std::function<void()> call = std::move(calls.front());
        calls.pop_front();
        try {
            call();
        } catch (const std::exception& e) {
            LOG_ERROR_EX(e, "A call held back until a request's locks were let go failed");
        } catch (...) {
            LOG_ERROR("A call held back until a request's locks were let go failed");
        }
    }
    state.waiting = false;
    state.running = false;
}

} // namespace Kestrion::AfterLocks
