// A fault plan over the file system calls of the test program: the N-th write, flush, rename or remove of a file
// below the fault folder fails with EIO or kills the process, counted from when the plan is set. The system
// calls themselves are interposed (SyscallFaults.cpp), so a program that links that file gets the plan.
#pragma once
#include <string>

namespace storage_testing {

struct FaultPlan {
    enum class Action { Fail, Kill };
    int at = 0; // 1-based operation that fails; 0: none
    Action action = Action::Fail;
    int count = 0;

    // Counts one operation; true when it is to fail (a kill does not return).
    bool hit();
};
extern FaultPlan syscallFaults;
extern std::string faultFolder; // absolute; only files below it are counted

} // namespace storage_testing
