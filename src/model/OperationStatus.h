// How far the service has taken a tracked block.
#pragma once
#include <cstdint>

namespace Kestrion {

enum class OperationStatus : int32_t {
    Recorded = 0, // recorded locally
    Accepted = 1, // accepted by the server
    Rejected = 2, // refused by the server, not to be sent again
};

} // namespace Kestrion
