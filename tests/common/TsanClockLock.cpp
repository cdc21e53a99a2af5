// ThreadSanitizer of this toolchain does not intercept pthread_mutex_clocklock, which std::timed_mutex's and
// std::recursive_timed_mutex's try_lock_for call: it misses those locks, reports their unlocks as unpaired and
// the data they guard as raced. Under ThreadSanitizer the call goes to pthread_mutex_timedlock, which it sees.
#if defined(__SANITIZE_THREAD__)
#include <pthread.h>
#include <time.h>

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* mutex, clockid_t clock, const struct timespec* deadline)
{
    if (clock == CLOCK_REALTIME) return pthread_mutex_timedlock(mutex, deadline);
    // The same distance from now on the realtime clock.
    timespec now{};
    timespec real{};
    clock_gettime(clock, &now);
    clock_gettime(CLOCK_REALTIME, &real);
    long long nanos = (static_cast<long long>(deadline->tv_sec) - now.tv_sec) * 1000000000LL +
        (deadline->tv_nsec - now.tv_nsec) + real.tv_nsec;
    timespec until{};
    until.tv_sec = real.tv_sec + static_cast<time_t>(nanos / 1000000000LL);
    nanos %= 1000000000LL;
    if (nanos < 0) {
        nanos += 1000000000LL;
        --until.tv_sec;
    }
    until.tv_nsec = static_cast<long>(nanos);
    return pthread_mutex_timedlock(mutex, &until);
}
#endif
