// The contention of a machine with a single core, set up on a machine of any size. OneCpu holds this process's
// threads, and those of the processes given, on one processor while it lives; threads started meanwhile by a held
// thread are held too, and each thread held gets its own set of processors back at the end. CallerFirst puts the
// calling thread, and the threads it starts meanwhile, before the other threads of this process and the processes
// given, so that other work on the processor does not change which of them wait for the others.
#pragma once
#include <sched.h>
#include <sys/types.h>

#include <utility>
#include <vector>

namespace testing_support {

class OneCpu {
public:
    // The processor is the first that the calling thread may run on.
    explicit OneCpu(const std::vector<pid_t>& processes = {});
    ~OneCpu();
    OneCpu(const OneCpu&) = delete;
    OneCpu& operator=(const OneCpu&) = delete;

    // False when a thread could not be held (the row does not set up what it needs then).
    bool held() const { return held_; }

private:
    std::vector<std::pair<pid_t, cpu_set_t>> kept_; // each thread held, and its set before
    bool held_ = true;
};

class CallerFirst {
public:
    // The others' nice value goes up by the steps; it comes back at the end where this process may lower it again
    // (without the privilege to, the threads keep it: they are the test's own, and end with it).
    explicit CallerFirst(const std::vector<pid_t>& processes, int steps = 5);
    ~CallerFirst();
    CallerFirst(const CallerFirst&) = delete;
    CallerFirst& operator=(const CallerFirst&) = delete;

private:
    std::vector<std::pair<pid_t, int>> kept_; // each thread put behind, and its nice value before
};

} // namespace testing_support
