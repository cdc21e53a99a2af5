// A fault plan over the file system calls of the test program: the N-th write, flush, rename or remove of a file
// below the fault folder fails (EIO unless the plan names another error), or that one and every later one fails
// (a disk that keeps failing), or it kills the process, counted from when the plan is set. The system calls
// themselves are interposed (SyscallFaults.cpp), so a program that links that file gets the plan, and a recorder
// of the calls for the power-cut tests.
#pragma once
#include <atomic>
#include <cerrno>
#include <string>

namespace storage_testing {

// Its fields are atomic: the planned calls may come from any thread of the program while a test sets the plan.
struct FaultPlan {
    enum class Action { Fail, FailOnward, Kill };
    FaultPlan() = default;
    FaultPlan(int failAt, Action failAction, int failError = EIO) : at(failAt), action(failAction), error(failError) {}
    // Takes the other's plan with a count of 0, the operation to fail last, so a call never sees half a plan.
    FaultPlan& operator=(const FaultPlan& other)
    {
        at = 0;
        action = other.action.load();
        error = other.error.load();
        count = 0;
        at = other.at.load();
        return *this;
    }

    std::atomic<int> at{0}; // 1-based operation that fails; 0: none
    std::atomic<Action> action{Action::Fail};
    std::atomic<int> error{EIO}; // the errno of the failed operation
    std::atomic<int> count{0};

    // Counts one operation; true when it is to fail (a kill does not return).
    bool hit();
};
extern FaultPlan syscallFaults;
extern std::string faultFolder; // absolute; only files below it are counted
// A full disk: while set, every write below the fault folder that needs room fails with ENOSPC: a write past the
// blocks the file holds (its last block's rest and room allocated past its end count as held) or into a hole of a
// sparse file, an allocation of room (posix_fallocate, fallocate) and a rename to a new name in another folder.
// Writes into bytes or blocks a file holds, flushes, renames inside a folder and removals pass.
extern std::atomic<bool> diskFull;
// Where the full disk is, when not the fault folder (absolute; empty: the fault folder), so that a recorder of the
// fault folder can watch a disk that fills below it. Set it before the threads that write start.
extern std::string fullFolder;

// Told of every fsync and fdatasync of a file below the fault folder (its path), on the calling thread, when
// set; set it before the threads that flush start and clear it after they ended.
using SyncObserver = void (*)(const char* path);
extern std::atomic<SyncObserver> syncObserver;

// Told of every write, flush, rename, removal and new folder below the fault folder once the call succeeded, on
// the calling thread, when set (the power-cut recorder): set it before the workload starts, clear it after.
class CallRecorder {
public:
    virtual ~CallRecorder() = default;
    virtual void wrote(int fd) = 0;
    virtual void synced(int fd) = 0;
    // The inode the name held before the call.
    virtual void renamed(unsigned long inode, const char* from, const char* to) = 0;
    virtual void removed(unsigned long inode, const char* path) = 0;
    virtual void madeFolder(const char* path) = 0;
};
extern std::atomic<CallRecorder*> callRecorder;

} // namespace storage_testing
