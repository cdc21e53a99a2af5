// A folder of the test's own mounted over FUSE that passes every call through to a backing folder, and can hold a
// sync (fsync of a file or a folder) as a stalled disk does: a network home folder, a failing USB disk, a VM disk
// that stops answering. The file system's requests are served by threads of the test process until the object ends.
#pragma once
#include <boost/filesystem/path.hpp>

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct fuse;

namespace run_test {

class StallingDisk {
public:
    // Mounts the folder `mount` over `backing` (both made when missing). mounted() is false where the test may not
    // mount one (no /dev/fuse, no right to mount).
    StallingDisk(const boost::filesystem::path& backing, const boost::filesystem::path& mount);
    // Lets a held sync go on, unmounts, and waits for the file system's threads.
    ~StallingDisk();
    StallingDisk(const StallingDisk&) = delete;
    StallingDisk& operator=(const StallingDisk&) = delete;

    bool mounted() const { return fuse_ != nullptr; }
    // Why it could not be mounted.
    const std::string& why() const { return why_; }
    // The next sync that a thread of that name (its comm, as /proc shows it) asks for is held until release().
    void holdNextSyncOf(const std::string& threadName);
    // Waits up to the limit until the sync is held; true once it is.
    bool waitHeld(std::chrono::milliseconds limit);
    // The held sync goes on.
    void release();

    // Called by the file system's threads: the backing path of a path of the mount, and a sync the thread asks for.
    std::string backed(const char* path) const { return backing_ + path; }
    void sync(pid_t thread);

private:
    std::string backing_;
    struct fuse* fuse_ = nullptr;
    std::thread loop_;
    std::string why_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string holdFor_; // a thread name while a hold is armed
    bool holding_ = false;
    bool released_ = false;
};

} // namespace run_test
