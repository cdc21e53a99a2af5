// The file system calls of this test program, interposed: while a fault plan is set, each write, fsync, fdatasync,
// rename and unlink of a file below the fault folder counts, and the planned one fails with EIO or kills the process.
// Flushes are also told to the sync observer when one is set.
#include "SyscallFaults.h"

#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>

namespace storage_testing {

FaultPlan syscallFaults;
std::string faultFolder;
std::atomic<SyncObserver> syncObserver{nullptr};

bool FaultPlan::hit()
{
    if (at == 0 || ++count != at) return false;
    if (action == Action::Kill) raise(SIGKILL);
    return true;
}

} // namespace storage_testing

namespace {

using storage_testing::faultFolder;
using storage_testing::syscallFaults;

template <class F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool below(const char* path)
{
    return path && !faultFolder.empty() && std::strncmp(path, faultFolder.c_str(), faultFolder.size()) == 0;
}

bool pathOfFd(int fd, char (&target)[4096])
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    return true;
}

bool belowFd(int fd)
{
    char target[4096];
    return pathOfFd(fd, target) && below(target);
}

void observeSync(int fd)
{
    const storage_testing::SyncObserver observer = storage_testing::syncObserver.load();
    if (observer == nullptr) return;
    char target[4096];
    if (pathOfFd(fd, target) && below(target)) observer(target);
}

bool failPath(const char* path) { return syscallFaults.at != 0 && below(path) && syscallFaults.hit(); }
bool failFd(int fd) { return syscallFaults.at != 0 && belowFd(fd) && syscallFaults.hit(); }

} // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size)
{
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (failFd(fd)) {
        errno = EIO;
        return -1;
    }
    return next(fd, data, size);
}

int fsync(int fd)
{
    static const auto next = real<int (*)(int)>("fsync");
    if (failFd(fd)) {
        errno = EIO;
        return -1;
    }
    const int result = next(fd);
    observeSync(fd);
    return result;
}

int fdatasync(int fd)
{
    static const auto next = real<int (*)(int)>("fdatasync");
    if (failFd(fd)) {
        errno = EIO;
        return -1;
    }
    const int result = next(fd);
    observeSync(fd);
    return result;
}

int rename(const char* from, const char* to)
{
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    if (failPath(from)) {
        errno = EIO;
        return -1;
    }
    return next(from, to);
}

int unlink(const char* path)
{
    static const auto next = real<int (*)(const char*)>("unlink");
    if (failPath(path)) {
        errno = EIO;
        return -1;
    }
    return next(path);
}

} // extern "C"
