// The state of a data refresh: started, then its outcome.
#pragma once
#include <cstdint>

namespace Kestrion {

enum class RefreshStatus : int32_t {
    Started = 0,
    Unchanged = 1,
    Changed = 2,
    NetworkError = 3,
    ServerError = 4,
    Unauthorized = 5,
};

} // namespace Kestrion
