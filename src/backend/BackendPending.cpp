// Operations whose behaviour belongs to the backend's sign-in, account, configuration, task, limit, report and
// analytics areas. Until those areas exist, each one refuses: false, an empty value, or nothing done. None of
// them pretends to have succeeded.
#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"

#include "core/Exception.h"
#include "core/Log.h"
#include "model/BreakInfo.h"
#include "model/BreakPolicy.h"
#include "model/ControllerStates.h"
#include "model/Integration.h"
#include "model/LimitInfo.h"
#include "model/Project.h"
#include "model/Task.h"
#include "model/FieldForm.h"
#include "server/Server.h"
#include "server/ServerRecords.h"
#include "core/Notifications.h"

namespace Kestrion {

namespace {
void unavailable(const char* operation) { LOG_INFO(operation << " is not available in this build"); }
} // namespace

AutoStartStopControllerPersistentState BackendPrivate::GetAutoStartStopState()
{
    return AutoStartStopControllerPersistentState();
}
// The controller installs no rule yet.
AutoStartStopState BackendPrivate::GetAutoStartStopRule() { return AutoStartStopState(); }


// The location controller restricts no project yet.
bool BackendPrivate::IsProjectStartAllowed(unsigned int) { return true; }

void BackendPrivate::setPrimaryDevice(bool primary)
{
    updateAccountData([primary](AccountData& account) { account.primaryDevice = primary; });
}

} // namespace Kestrion
