#include "platform/ThreadExit.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace Kestrion {

pthread_key_t ThreadExit::key()
{
    static const pthread_key_t made = [] {
        pthread_key_t key;
        if (pthread_key_create(&key, &ThreadExit::keyDestructor) != 0) {
            std::fputs("no thread-specific key is left to watch the threads' exit\n", stderr);
            std::abort();
        }
        return key;
    }();
    return made;
}

std::shared_ptr<const ThreadExit> ThreadExit::Arm()
{
    auto watch = std::make_shared<ThreadExit>();
    pthread_setspecific(key(), new std::shared_ptr<ThreadExit>(watch));
    return watch;
}

bool ThreadExit::waitUntil(std::chrono::steady_clock::time_point deadline) const
{
    UniqueLock lock(mutex_);
    return passed_.wait_until(lock, deadline, [this] { return done_; });
}

// The keys' destructors run in rounds, as long as one of them gives its key a value again (the C++ thread-local
// objects have ended before the first). The libraries' handlers run in the first round; this one takes a value
// again to run in a later round, but not in the last, where the sanitizers end their own record of the thread.
void ThreadExit::keyDestructor(void* armed)
{
    auto* held = static_cast<std::shared_ptr<ThreadExit>*>(armed);
    ThreadExit& watch = **held;
    if (++watch.rounds_ < PTHREAD_DESTRUCTOR_ITERATIONS - 1 && pthread_setspecific(key(), armed) == 0) return;
    {
        LockGuard lock(watch.mutex_);
        watch.done_ = true;
    }
    watch.passed_.notify_all();
    delete held;
}

} // namespace Kestrion
