// A guard for tests whose threads call into the code at once: when no call has returned (no progress()) for the
// limit, it writes the stack of every thread of the process to standard error, fails, and ends the test
// program, since a hung thread cannot be taken back.
//
//   testing_support::Watchdog watchdog(std::chrono::seconds(20));
//   ... on each thread, after each call: watchdog.progress();
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds limit, std::string what = "a call");
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Some call returned: the limit counts from now.
    void progress();

    // The stacks of all threads of this process (gdb's "thread apply all bt"), or why there are none.
    static std::string allStacks();

private:
    void watch();

    const std::chrono::milliseconds limit_;
    const std::string what_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::chrono::steady_clock::time_point last_;
    bool done_ = false;
    std::thread thread_;
};

} // namespace testing_support
