// What the kernel says of the threads of this process: lets a test wait until a thread has reached a blocking
// wait (a mutex or a condition variable) instead of sleeping and hoping it has.
#pragma once
#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace testing_support {

// The calling thread's id, as /proc/self/task names it.
pid_t threadId();
// The ids of the threads of this process.
std::set<pid_t> threadIds();
// The ids of the threads of this process whose name is the given one (cut to 15 characters, as the kernel keeps).
std::vector<pid_t> threadsNamed(const std::string& name);
// The thread is blocked in a futex wait: a mutex, a condition variable or a join.
bool blockedInFutex(pid_t thread);
// How often the thread has given up the processor of its own accord (each wake-up from a wait counts once).
long voluntarySwitches(pid_t thread);

} // namespace testing_support
