// Fails a test that hangs instead of letting it hang: once armed and not disarmed within the limit, it writes the
// stack of every thread of the process to standard error and ends the process with a failure. A test whose
// threads call for a long time in rounds reports each returned call with progress(): the limit then counts from
// the last one.
#pragma once
#include <boost/filesystem/path.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

class Watchdog {
public:
    Watchdog(std::string what, std::chrono::seconds limit);
    ~Watchdog(); // disarms
    // A call returned: the limit counts from now.
    void progress();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable disarmed_;
    bool done_ = false;
    std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
    std::thread thread_;
};

// Writes the stack of every thread of the process to standard error, each under its id and name.
void dumpAllStacks();

// Runs the step on a thread of its own; one still running after the limit fails the test. From then until it
// ends, every FIFO under the folder gets a reader (held open until the step ends, so that what is written finds
// it) and a writer that closes at once, so a step that waits on either end returns instead of hanging. A step
// still running a second limit later (at once without a folder) ends the process with every thread's stack.
void withinSeconds(int seconds, const boost::filesystem::path& folder, const std::function<void()>& step);

} // namespace testing_support
