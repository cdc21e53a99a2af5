// Whether the signed-in user belongs to organisations.
#pragma once
#include <cstdint>

namespace Kestrion {

enum class OrgStatus : int32_t {
    Unknown = 0,
    HasOrganizations = 1,
    NoOrganizations = 2,
};

} // namespace Kestrion
