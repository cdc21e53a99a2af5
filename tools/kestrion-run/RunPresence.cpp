#include "RunPresence.h"

#include "RuntimeFolder.h"

#include "helper/win32/HelperSecurity.h"

bool RunPresence::take(std::string& refusal)
{
    // Owner-only, so another user cannot hold the name and keep this run from starting.
    OwnerOnlySecurity security;
    event_.reset(CreateEventA(security.get(), TRUE, FALSE, "KestrionRun"));
    if (!event_) {
        refusal = runtimeObjectRefusal("the run's event KestrionRun",
                                       "it cannot be made (system error " + std::to_string(GetLastError()) + ")");
        return false;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        event_.reset();
        refusal = "another run lives in the runtime folder " + runtimeFolder() +
            " (it holds the event KestrionRun); stop it first, or give this one a runtime folder of its own "
            "(KESTRION_COMPAT_ROOT)";
        return false;
    }
    return true;
}
