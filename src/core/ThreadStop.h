// A thread's stop, kept beside Boost.Thread's interruption. Boost keeps one interruption flag per thread, so an
// interruption that only wakes a wait and one that stops the thread become one once both have arrived; a wait
// that takes a wake's interruption asks here whether the thread was also asked to stop, and throws if it was.
//
//   std::atomic<bool> stop{false};                // the owner's, one per thread it runs
//   ThreadStop::Scope scope(stop);                // on that thread, for its body
//   stop = true; thread.interrupt();              // a stop: recorded first, then the interruption
//   if (ThreadStop::Asked()) throw boost::thread_interrupted();
#pragma once
#include <atomic>

namespace Kestrion::ThreadStop {

// Whether a stop was asked of the calling thread (false on a thread without a stop flag).
bool Asked();

// For its life, the calling thread's stop flag is this one.
class Scope {
public:
    explicit Scope(const std::atomic<bool>& flag);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

private:
    const std::atomic<bool>* before_;
};

} // namespace Kestrion::ThreadStop
