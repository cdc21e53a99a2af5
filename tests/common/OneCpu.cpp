#include "common/OneCpu.h"

#include <boost/filesystem.hpp>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <string>

namespace testing_support {
namespace {

std::vector<pid_t> threadsOf(const std::string& process)
{
    std::vector<pid_t> ids;
    boost::system::error_code error;
    for (boost::filesystem::directory_iterator it("/proc/" + process + "/task", error), end; !error && it != end;
         it.increment(error))
        ids.push_back(static_cast<pid_t>(std::stol(it->path().filename().string())));
    return ids;
}

} // namespace

OneCpu::OneCpu(const std::vector<pid_t>& processes)
{
    cpu_set_t own;
    CPU_ZERO(&own);
    if (::sched_getaffinity(0, sizeof own, &own) != 0) {
        held_ = false;
        return;
    }
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &own)) ++cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    std::vector<std::string> owners{"self"};
    for (const pid_t process : processes) owners.push_back(std::to_string(process));
    // Again until a pass finds no thread it had not held: a thread not yet held may start others meanwhile.
    for (bool found = true; found;) {
        found = false;
        for (const std::string& owner : owners) {
            for (const pid_t thread : threadsOf(owner)) {
                bool kept = false;
                for (const auto& entry : kept_) kept = kept || entry.first == thread;
                if (kept) continue;
                found = true;
                cpu_set_t before;
                CPU_ZERO(&before);
                if (::sched_getaffinity(thread, sizeof before, &before) != 0) continue; // it has ended
                if (::sched_setaffinity(thread, sizeof one, &one) != 0) {
                    held_ = false;
                    continue;
                }
                kept_.emplace_back(thread, before);
            }
        }
    }
}

OneCpu::~OneCpu()
{
    for (const auto& [thread, before] : kept_) ::sched_setaffinity(thread, sizeof before, &before);
}

CallerFirst::CallerFirst(const std::vector<pid_t>& processes, int steps)
{
    const pid_t caller = static_cast<pid_t>(::syscall(SYS_gettid));
    std::vector<std::string> owners{"self"};
    for (const pid_t process : processes) owners.push_back(std::to_string(process));
    for (const std::string& owner : owners) {
        for (const pid_t thread : threadsOf(owner)) {
            if (thread == caller) continue;
            errno = 0;
            const int before = ::getpriority(PRIO_PROCESS, thread);
            if (errno != 0) continue; // it has ended
            if (::setpriority(PRIO_PROCESS, thread, before + steps) == 0) kept_.emplace_back(thread, before);
        }
    }
}

CallerFirst::~CallerFirst()
{
    for (const auto& [thread, before] : kept_) ::setpriority(PRIO_PROCESS, thread, before);
}

} // namespace testing_support
