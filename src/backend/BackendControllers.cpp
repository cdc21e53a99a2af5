// The backend's side of the automatic start/stop and location controllers: their saved state, the installed
// rule the tracker reads, the site restriction of a start, and the primary-device flag.
#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"

#include "model/ControllerStates.h"
#include "storage/Storage.h"
#include "tracker/AutoStartStopController.h"
#include "tracker/LocationController.h"

namespace Kestrion {

AutoStartStopControllerPersistentState BackendPrivate::GetAutoStartStopState()
{
    // The controller saves its last attempt through SaveAutoStartStopState; this is that saved state.
    AutoStartStopControllerPersistentState state;
    storage_.LoadAutoStartStopState(state);
    return state;
}

AutoStartStopState BackendPrivate::GetAutoStartStopRule() { return autoStartStop_.persistentState(); }

bool BackendPrivate::IsProjectStartAllowed(unsigned int projectId)
{
    return location_.isProjectStartAllowed(projectId);
}

void BackendPrivate::setPrimaryDevice(bool primary)
{
    updateAccountData([primary](AccountData& account) { account.primaryDevice = primary; });
}

} // namespace Kestrion
