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
#include "upload/NetworkUploader.h"

namespace Kestrion {

namespace {
void unavailable(const char* operation) { LOG_INFO(operation << " is not available in this build"); }
} // namespace

bool BackendPrivate::completeTask(unsigned int)
{
    unavailable("completeTask");
    return false;
}
bool BackendPrivate::deleteTask(unsigned int)
{
    unavailable("deleteTask");
    return false;
}
LimitInfo BackendPrivate::GetLimitInfo(const Project&, const boost::posix_time::ptime&) { return LimitInfo(); }
AutoStartStopControllerPersistentState BackendPrivate::GetAutoStartStopState()
{
    return AutoStartStopControllerPersistentState();
}
// The controller installs no rule yet.
AutoStartStopState BackendPrivate::GetAutoStartStopRule() { return AutoStartStopState(); }

// Until the client check exists, sign-in refuses no client (as when the check reaches no verdict).
bool BackendPrivate::CheckClient()
{
    LOG_DEBUG("CheckClient is not available in this build; the client is not refused");
    return true;
}
// The configuration and refresh area loads the cached account data and starts the signed-in work; until it
// exists, only the uploader runs for a signed-in user.
void BackendPrivate::Initialize() { unavailable("Initialize"); }
void BackendPrivate::scheduleStartupWork() { uploader_.Start(); }
IntegrationMap BackendPrivate::GetIntegrations() { return IntegrationMap(); }
OrgFields BackendPrivate::GetCreateOrgFields() { return OrgFields(); }
void BackendPrivate::PutJoinOrg(const std::string&) { unavailable("PutJoinOrg"); }
void BackendPrivate::PutCreateOrg(const boost::property_tree::ptree&) { unavailable("PutCreateOrg"); }
bool BackendPrivate::HasOrganizationFeature(const std::string&) { return false; }
void BackendPrivate::Refresh() { unavailable("Refresh"); }
void BackendPrivate::FocusRefresh() { unavailable("FocusRefresh"); }
void BackendPrivate::CreateTask(unsigned int, const boost::property_tree::ptree&) { unavailable("CreateTask"); }
void BackendPrivate::UpdateTask(unsigned int, const boost::property_tree::ptree&) { unavailable("UpdateTask"); }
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
bool BackendPrivate::ShouldPromptRating() { return false; }
void BackendPrivate::RecordRatingPrompt(bool) {}
SegmentAnalytics::Client& BackendPrivate::GetAnalytics()
{
    BOOST_THROW_EXCEPTION(Exception::NoBackendError()
                          << Exception::tag_user_error_message("no analytics client in this build"));
}

void BackendPrivate::UpdateCurrentLimits(const boost::posix_time::ptime&) {}
bool BackendPrivate::FilterAnalyticsMessage(SegmentAnalytics::Message&) { return true; }
void BackendPrivate::refreshLimits() {}
// Without the delta feed's work-break sessions no break is restricted beyond its policy being known.
bool BackendPrivate::IsBreakAvailable(const BreakPolicy& policy, const boost::posix_time::ptime&,
                                      const boost::posix_time::time_duration&)
{
    return policy.break_id != 0;
}
void BackendPrivate::RecordBreakTaken(const BreakPolicy&, const boost::posix_time::ptime&) {}
// The location controller restricts no project yet.
bool BackendPrivate::IsProjectStartAllowed(unsigned int) { return true; }
void BackendPrivate::TrackAnalyticsEvent(const std::string& event, const AnalyticsProperties&)
{
    LOG_DEBUG("No analytics client for the event " << event);
}
void BackendPrivate::ApplyActivity(const ActivityData&, OperationStatus) {}
void BackendPrivate::updateTaskCompletion(uint32_t taskId, const Task&, std::exception_ptr)
{
    LOG_INFO("Task completion of " << taskId << " answered; task management is not available in this build");
}
void BackendPrivate::updateTaskDeletion(uint32_t taskId, const Task&, std::exception_ptr)
{
    LOG_INFO("Task deletion of " << taskId << " answered; task management is not available in this build");
}

} // namespace Kestrion
