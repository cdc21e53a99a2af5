// The uploader's state.
#pragma once
#include <cstdint>

namespace Kestrion {

enum class NetworkStatus : int32_t {
    Stopped = 0,
    Idle = 1,
    Uploading = 2,
    Paused = 3, // after a network or server failure
    Recovering = 4, // renewing the authentication
};

} // namespace Kestrion
