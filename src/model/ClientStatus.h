// The outcome of a client check.
#pragma once
#include <cstdint>

namespace Kestrion {

enum class ClientStatus : int32_t {
    Current = 0,
    Outdated = 1,
    WrongTime = 2,
    Unknown = 3,
    Unsupported = 4,
};

} // namespace Kestrion
