// The backend's application state as its host sees it.
#pragma once
#include <cstdint>

namespace Kestrion {

enum class ApplicationStatus : int32_t {
    LoggedOut = 0,
    LoggedIn = 1, // the signed-in services run
    Started = 2, // backend start-up finished
};

} // namespace Kestrion
