// Makes file mode bits bind the calling thread, also when the tests run as root: while the object lives the
// capabilities that pass over them (read, write and search of any file) leave the thread's effective set.
// A file with mode 0 is then truly unreadable to the thread.
#pragma once
#include <cstdint>

namespace testing_support {

class ScopedPermissionChecks {
public:
    ScopedPermissionChecks();
    ~ScopedPermissionChecks();
    ScopedPermissionChecks(const ScopedPermissionChecks&) = delete;
    ScopedPermissionChecks& operator=(const ScopedPermissionChecks&) = delete;

private:
    uint32_t savedEffective_[2] = {};
    bool changed_ = false;
};

} // namespace testing_support
