// The file system calls of this test program, interposed: while a fault plan is set, each write, fsync, fdatasync,
// rename and unlink of a file below the fault folder counts, and the planned one fails with EIO (or it and every
// later one) or kills the process; a full disk fails every write that needs room below it (or below the full
// folder) with ENOSPC (a write past the blocks a file holds or into a hole, an allocation, a rename into another
// folder).
// Flushes are also told to the sync observer when one is set.
#include "SyscallFaults.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace storage_testing {

FaultPlan syscallFaults;
std::string faultFolder;
std::string fullFolder;
std::atomic<bool> diskFull{false};
std::atomic<SyncObserver> syncObserver{nullptr};
std::atomic<CallRecorder*> callRecorder{nullptr};

bool FaultPlan::hit()
{
    if (at == 0) return false;
    const int n = ++count;
    if (action == Action::FailOnward) return n >= at;
    if (n != at) return false;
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

storage_testing::CallRecorder* recorderFd(int fd)
{
    storage_testing::CallRecorder* recorder = storage_testing::callRecorder.load();
    return recorder && belowFd(fd) ? recorder : nullptr;
}

storage_testing::CallRecorder* recorderPath(const char* path)
{
    storage_testing::CallRecorder* recorder = storage_testing::callRecorder.load();
    return recorder && below(path) ? recorder : nullptr;
}

unsigned long inodeOf(const char* path)
{
    struct stat info {};
    return ::lstat(path, &info) == 0 ? static_cast<unsigned long>(info.st_ino) : 0;
}

void observeSync(int fd)
{
    if (auto* recorder = recorderFd(fd)) recorder->synced(fd);
    const storage_testing::SyncObserver observer = storage_testing::syncObserver.load();
    if (observer == nullptr) return;
    char target[4096];
    if (pathOfFd(fd, target) && below(target)) observer(target);
}

// Whether the path is on the full disk: below the full folder, or the fault folder when none is set.
bool onFullDisk(const char* path)
{
    const std::string& folder = storage_testing::fullFolder.empty() ? faultFolder : storage_testing::fullFolder;
    return path && !folder.empty() && std::strncmp(path, folder.c_str(), folder.size()) == 0;
}

// Sets errno for a call on the path that is to fail: ENOSPC on a full disk when the call needs space, EIO (or the
// plan's error) for the planned one below the fault folder.
bool fail(const char* path, bool needsSpace = true)
{
    if (storage_testing::diskFull && needsSpace && onFullDisk(path)) {
        errno = ENOSPC;
        return true;
    }
    if (below(path) && syscallFaults.at != 0 && syscallFaults.hit()) {
        errno = syscallFaults.error;
        return true;
    }
    return false;
}
bool failFd(int fd, bool needsSpace = true)
{
    char target[4096];
    return pathOfFd(fd, target) && fail(target, needsSpace);
}
bool planned() { return storage_testing::diskFull || syscallFaults.at != 0; }
// A full disk has no room for a write past the blocks the file holds (room allocated past its end, as
// fallocate with FALLOC_FL_KEEP_SIZE keeps it, and the rest of its last block, count as held) or into a hole of a
// sparse file; one over bytes the file holds already needs none. The offset is put back.
bool growsFile(int fd, size_t size)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) return true;
    const bool appending = (::fcntl(fd, F_GETFL) & O_APPEND) != 0;
    const off_t at = appending ? info.st_size : ::lseek(fd, 0, SEEK_CUR);
    if (at < 0) return true;
    const off_t end = at + static_cast<off_t>(size);
    const off_t held = static_cast<off_t>(info.st_blocks) * 512;
    // A file whose blocks cover its size has no hole (room allocated ahead, e.g. by posix_fallocate, may read as
    // one): room up to the end of its blocks.
    if (held >= info.st_size) return end > held;
    if (end > info.st_size) return true;
    // Else the first hole at or after the write's start (the file's end when it has none).
    const off_t hole = ::lseek(fd, at, SEEK_HOLE);
    ::lseek(fd, at, SEEK_SET);
    return hole >= 0 && hole < end;
}
// A rename inside one folder frees the entry it takes; into another folder it needs a new one, unless the name
// is there already.
bool renameNeedsRoom(const char* from, const char* to)
{
    const char* fromSlash = std::strrchr(from, '/');
    const char* toSlash = std::strrchr(to, '/');
    const size_t fromFolder = fromSlash ? static_cast<size_t>(fromSlash - from) : 0;
    const size_t toFolder = toSlash ? static_cast<size_t>(toSlash - to) : 0;
    if (fromFolder == toFolder && std::strncmp(from, to, fromFolder) == 0) return false;
    struct stat info {};
    return ::lstat(to, &info) != 0;
}

} // namespace

extern "C" {

ssize_t write(int fd, const void* data, size_t size)
{
    static const auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    if (planned() && failFd(fd, !storage_testing::diskFull || growsFile(fd, size))) return -1;
    const ssize_t written = next(fd, data, size);
    if (written > 0)
        if (auto* recorder = recorderFd(fd)) recorder->wrote(fd);
    return written;
}

int fsync(int fd)
{
    static const auto next = real<int (*)(int)>("fsync");
    // Every write that needed room failed on the full disk: what is left to flush has its room.
    if (planned() && failFd(fd, false)) return -1;
    const int result = next(fd);
    observeSync(fd);
    return result;
}

int fdatasync(int fd)
{
    static const auto next = real<int (*)(int)>("fdatasync");
    if (planned() && failFd(fd, false)) return -1;
    const int result = next(fd);
    observeSync(fd);
    return result;
}

// Allocations need room by definition; they return the error rather than setting errno.
int posix_fallocate(int fd, off_t offset, off_t length)
{
    static const auto next = real<int (*)(int, off_t, off_t)>("posix_fallocate");
    if (planned() && failFd(fd)) return errno;
    return next(fd, offset, length);
}

int posix_fallocate64(int fd, off_t offset, off_t length)
{
    static const auto next = real<int (*)(int, off_t, off_t)>("posix_fallocate64");
    if (planned() && failFd(fd)) return errno;
    return next(fd, offset, length);
}

int fallocate(int fd, int mode, off_t offset, off_t length)
{
    static const auto next = real<int (*)(int, int, off_t, off_t)>("fallocate");
    if (planned() && failFd(fd)) return -1;
    return next(fd, mode, offset, length);
}

int rename(const char* from, const char* to)
{
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    if (planned() && fail(from, renameNeedsRoom(from, to))) return -1;
    auto* recorder = recorderPath(from);
    const unsigned long inode = recorder ? inodeOf(from) : 0;
    const int result = next(from, to);
    if (result == 0 && recorder) recorder->renamed(inode, from, to);
    return result;
}

int unlink(const char* path)
{
    static const auto next = real<int (*)(const char*)>("unlink");
    if (syscallFaults.at != 0 && below(path) && syscallFaults.hit()) { // a full disk still removes
        errno = EIO;
        return -1;
    }
    auto* recorder = recorderPath(path);
    const unsigned long inode = recorder ? inodeOf(path) : 0;
    const int result = next(path);
    if (result == 0 && recorder) recorder->removed(inode, path);
    return result;
}

int mkdir(const char* path, mode_t mode)
{
    static const auto next = real<int (*)(const char*, mode_t)>("mkdir");
    const int result = next(path, mode);
    if (result == 0)
        if (auto* recorder = recorderPath(path)) recorder->madeFolder(path);
    return result;
}

} // extern "C"
