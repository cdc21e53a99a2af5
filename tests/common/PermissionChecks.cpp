#include "common/PermissionChecks.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace testing_support {

namespace {

struct Capabilities {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    bool get() { return ::syscall(SYS_capget, &header, data) == 0; }
    bool set() { return ::syscall(SYS_capset, &header, data) == 0; }
};

constexpr uint32_t kOverrides = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

} // namespace

ScopedPermissionChecks::ScopedPermissionChecks()
{
    Capabilities caps;
    if (!caps.get() || (caps.data[0].effective & kOverrides) == 0) return;
    savedEffective_[0] = caps.data[0].effective;
    savedEffective_[1] = caps.data[1].effective;
    caps.data[0].effective &= ~kOverrides;
    changed_ = caps.set();
}

ScopedPermissionChecks::~ScopedPermissionChecks()
{
    if (!changed_) return;
    Capabilities caps;
    if (!caps.get()) return;
    caps.data[0].effective = savedEffective_[0];
    caps.data[1].effective = savedEffective_[1];
    caps.set();
}

} // namespace testing_support
