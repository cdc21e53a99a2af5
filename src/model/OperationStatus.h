// What became of a tracked block: recorded locally, accepted by the server, or rejected by it.
#pragma once
#include <cstdint>

namespace Kestrion {

enum class OperationStatus : int32_t {
    Recorded = 0,
    Accepted = 1,
    Rejected = 2,
};

} // namespace Kestrion
