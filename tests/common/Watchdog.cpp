#include "common/Watchdog.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <execinfo.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <vector>

namespace testing_support {

namespace {

std::atomic<int> stackWritten{0};

void writeStack(int)
{
    const int savedErrno = errno; // the interrupted code finds errno as it left it
    void* frames[64];
    const int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    stackWritten.store(1);
    errno = savedErrno;
}

std::string threadName(const std::string& tid)
{
    std::ifstream comm("/proc/self/task/" + tid + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

} // namespace

void dumpAllStacks()
{
    const int signal = SIGRTMIN + 5;
    struct sigaction action {};
    action.sa_handler = writeStack;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    std::vector<std::string> tids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') tids.emplace_back(entry->d_name);
        closedir(dir);
    }
    const long self = syscall(SYS_gettid);
    for (const std::string& tid : tids) {
        if (std::atol(tid.c_str()) == self) continue;
        std::fprintf(stderr, "--- thread %s (%s)\n", tid.c_str(), threadName(tid).c_str());
        stackWritten.store(0);
        if (syscall(SYS_tgkill, getpid(), std::atoi(tid.c_str()), signal) != 0) continue;
        for (int i = 0; i < 200 && stackWritten.load() == 0; ++i) usleep(1000);
    }
}

void withinSeconds(int seconds, const boost::filesystem::path& folder, const std::function<void()>& step)
{
    namespace fs = boost::filesystem;
    std::packaged_task<void()> task(step);
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    const bool finished = done.wait_for(std::chrono::seconds(seconds)) == std::future_status::ready;
    std::map<std::string, int> readers;
    // A step that still runs a second limit later waits on something else than a FIFO: it hangs.
    const auto hung = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        if (folder.empty() || std::chrono::steady_clock::now() >= hung) {
            std::fprintf(stderr, "WATCHDOG: a step did not finish within %d s; the stacks of all threads follow\n",
                         seconds);
            dumpAllStacks();
            std::fprintf(stderr, "WATCHDOG: test failed (hang)\n");
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        }
        boost::system::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            if (it->symlink_status().type() != fs::fifo_file) continue;
            const std::string path = it->path().string();
            if (!readers.count(path)) readers[path] = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
            const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
    }
    runner.join();
    for (const auto& reader : readers)
        if (reader.second >= 0) ::close(reader.second);
    EXPECT_TRUE(finished) << "the step waited on a FIFO";
    done.get();
}

Watchdog::Watchdog(std::string what, std::chrono::seconds limit)
{
    thread_ = std::thread([this, what = std::move(what), limit] {
        std::unique_lock lock(mutex_);
        for (;;) {
            const auto deadline = last_ + limit;
            if (disarmed_.wait_until(lock, deadline, [this] { return done_; })) return;
            if (last_ + limit <= std::chrono::steady_clock::now()) break;
        }
        std::fprintf(stderr, "WATCHDOG: %s did not finish within %lld s; the stacks of all threads follow\n",
                     what.c_str(), static_cast<long long>(limit.count()));
        dumpAllStacks();
        std::fprintf(stderr, "WATCHDOG: test failed (hang)\n");
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    });
}

void Watchdog::progress()
{
    std::lock_guard lock(mutex_);
    last_ = std::chrono::steady_clock::now();
}

Watchdog::~Watchdog()
{
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    disarmed_.notify_all();
    thread_.join();
}

} // namespace testing_support
