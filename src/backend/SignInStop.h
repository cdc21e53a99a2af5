// The stop of the sign-ins in progress. Each sign-in runs under the stop that is current when it begins, as a
// stop of its thread's requests (NetworkAccess::RequestStop): once that stop is asked, its requests end on
// whatever thread it runs. cancel() asks it and puts a fresh one in its place for the sign-ins that begin later.
//
//   const SignInStop::Scope stop(signInStop_);   // first thing in a sign-in, on its thread
//   ...                                          // its requests end once a cancel comes
//   catch (...) { stop.rethrowIfAsked(); throw; } // a failure after a stop is the sign-in's cancel
#pragma once
#include "core/RankedMutex.h"
#include "server/RequestStop.h"

#include <atomic>
#include <memory>

namespace Kestrion {

class SignInStop {
public:
    class Scope {
    public:
        // Throws SignInCancelled when a stop of the sign-in was asked already (before it began).
        explicit Scope(SignInStop& stop);
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

        // A stop was asked of this sign-in: by a cancel, by a stop its caller put on the thread's requests, or by
        // an interruption of its thread.
        bool asked() const;
        // Throws SignInCancelled when asked.
        void throwIfAsked() const;
        // In a handler: when asked, ends the sign-in as cancelled, the exception in flight as its cause (a thread's
        // interruption passes as it is); returns otherwise.
        void rethrowIfAsked() const;

    private:
        std::shared_ptr<const std::atomic<bool>> flag_;
        NetworkAccess::RequestStop requests_;
    };

    // Ends the sign-ins in progress; any thread, never blocks.
    void cancel();

private:
    std::shared_ptr<const std::atomic<bool>> current();

    RankedMutex<> mutex_{LockRank::BackendSignInStop};
    std::shared_ptr<std::atomic<bool>> current_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace Kestrion
