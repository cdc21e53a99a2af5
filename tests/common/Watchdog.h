// Fails a test that hangs instead of letting it hang: once armed and not disarmed within the limit, it writes the
// stack of every thread of the process to standard error and ends the process with a failure.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

class Watchdog {
public:
    Watchdog(std::string what, std::chrono::seconds limit);
    ~Watchdog(); // disarms
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable disarmed_;
    bool done_ = false;
    std::thread thread_;
};

// Writes the stack of every thread of the process to standard error, each under its id and name.
void dumpAllStacks();

} // namespace testing_support
