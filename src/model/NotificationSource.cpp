#include "model/NotificationSource.h"

namespace Kestrion {

std::string to_string(NotificationSource source)
{
    static const char* const names[] = {
        "IDLE_DETECTED",
        "NONE",
        "USER",
        "IDLE",
        "NETWORK",
        "AUTHENTICATION",
        "LIMIT",
        "TIMESHEET",
        "CONFIGURATION",
        "PROJECT_CONFIGURATION",
        "PROJECT_CONFIGURATION_CLIENT",
        "PROJECT_CONFIGURATION_LOCATION",
        "PROJECT_CONFIGURATION_SITE",
        "PROJECT_CONFIGURATION_SCREENSHOT",
        "PROJECT_CONFIGURATION_URL",
        "PROJECT_CONFIGURATION_INPUT",
        "PROJECT_CONFIGURATION_APPLICATION",
        "PROJECT_CONFIGURATION_AUTO_START_STOP",
        "AUTO_START_STOP",
        "SITE",
        "RESUMED",
        "RESUME_LATER",
        "SHUTDOWN",
        "SLAVE",
        "LOGOUT",
        "BREAK_ABANDONED",
    };
    const int index = static_cast<int>(source) + 2;
    if (index < 0 || index >= static_cast<int>(sizeof(names) / sizeof(names[0]))) return "UNKNOWN";
    return names[index];
}

} // namespace Kestrion
