#include "common/ThreadState.h"

#include <boost/filesystem.hpp>

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace testing_support {

pid_t threadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

std::set<pid_t> threadIds()
{
    std::set<pid_t> ids;
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error))
        ids.insert(static_cast<pid_t>(std::stol(it->path().filename().string())));
    return ids;
}

std::vector<pid_t> threadsNamed(const std::string& name)
{
    std::vector<pid_t> found;
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it("/proc/self/task", error), end; !error && it != end;
         it.increment(error)) {
        std::ifstream comm((it->path() / "comm").string());
        std::string line;
        std::getline(comm, line);
        if (line == name.substr(0, 15)) found.push_back(static_cast<pid_t>(std::stol(it->path().filename().string())));
    }
    return found;
}

bool blockedInFutex(pid_t thread)
{
    // The first word is the number of the system call the thread is blocked in ("running" when it runs).
    std::ifstream syscall("/proc/self/task/" + std::to_string(thread) + "/syscall");
    std::string number;
    syscall >> number;
    return number == std::to_string(SYS_futex);
}

long voluntarySwitches(pid_t thread)
{
    std::ifstream status("/proc/self/task/" + std::to_string(thread) + "/status");
    for (std::string line; std::getline(status, line);) {
        static const std::string key = "voluntary_ctxt_switches:";
        if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
    }
    return -1;
}

} // namespace testing_support
