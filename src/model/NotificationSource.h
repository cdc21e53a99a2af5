// Who or what started or stopped tracking; also a session's stop reason.
#pragma once
#include <cstdint>
#include <string>

namespace Kestrion {

enum class NotificationSource : int32_t {
    IDLE_DETECTED = -2,
    NONE = -1,
    USER = 0,
    IDLE = 1,
    NETWORK = 2,
    AUTHENTICATION = 3,
    LIMIT = 4,
    TIMESHEET = 5,
    CONFIGURATION = 6,
    PROJECT_CONFIGURATION = 7,
    PROJECT_CONFIGURATION_CLIENT = 8,
    PROJECT_CONFIGURATION_LOCATION = 9,
    PROJECT_CONFIGURATION_SITE = 10,
    PROJECT_CONFIGURATION_SCREENSHOT = 11,
    PROJECT_CONFIGURATION_URL = 12,
    PROJECT_CONFIGURATION_INPUT = 13,
    PROJECT_CONFIGURATION_APPLICATION = 14,
    PROJECT_CONFIGURATION_AUTO_START_STOP = 15,
    AUTO_START_STOP = 16,
    SITE = 17,
    RESUMED = 18,
    RESUME_LATER = 19,
    SHUTDOWN = 20,
    SLAVE = 21,
    LOGOUT = 22,
    BREAK_ABANDONED = 23,
};

// The enumerator's name ("USER", "IDLE_DETECTED"); a value without a name gives its number.
std::string to_string(NotificationSource source);

} // namespace Kestrion
