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
#include "upload/ErrorReport.h"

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

bool BackendPrivate::ReportClientError(const std::string&)
{
    unavailable("ReportClientError");
    return false;
}
bool BackendPrivate::SendHelperErrorReport()
{
    unavailable("SendHelperErrorReport");
    return false;
}
bool BackendPrivate::SendErrorReport(ErrorReport&)
{
    unavailable("SendErrorReport");
    return false;
}
// The report of the logs that the server asked for; it goes as far as SendErrorReport does.
bool BackendPrivate::SendLogs()
{
    ErrorReport report(ErrorReport::requested_logs);
    return SendErrorReport(report);
}
SegmentAnalytics::Client& BackendPrivate::GetAnalytics()
{
    BOOST_THROW_EXCEPTION(Exception::NoBackendError()
                          << Exception::tag_user_error_message("no analytics client in this build"));
}

// The location controller restricts no project yet.
bool BackendPrivate::IsProjectStartAllowed(unsigned int) { return true; }
void BackendPrivate::TrackAnalyticsEvent(const std::string& event, const AnalyticsProperties&)
{
    LOG_DEBUG("No analytics client for the event " << event);
}

// Until the delta feed exists a refresh brings no list changes.
bool BackendPrivate::fetchDelta(bool)
{
    unavailable("fetchDelta");
    return false;
}
bool BackendPrivate::SendTerminatedErrorReport(const std::string&)
{
    unavailable("SendTerminatedErrorReport");
    return false;
}
void BackendPrivate::setPrimaryDevice(bool primary)
{
    updateAccountData([primary](AccountData& account) { account.primaryDevice = primary; });
}

} // namespace Kestrion
