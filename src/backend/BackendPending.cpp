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
#include "server/OAuth2Session.h"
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

bool BackendPrivate::AutoLogin(bool)
{
    unavailable("AutoLogin");
    return false;
}
void BackendPrivate::Login(const std::string&, const std::string&)
{
    BOOST_THROW_EXCEPTION(Exception::NetworkError()
                          << Exception::tag_user_error_message("sign-in is not available in this build"));
}
void BackendPrivate::Logout(bool) { unavailable("Logout"); }
bool BackendPrivate::Provision(const std::string&)
{
    unavailable("Provision");
    return false;
}
OAuth2::Session BackendPrivate::BeginOAuth2Login()
{
    BOOST_THROW_EXCEPTION(Exception::NetworkError()
                          << Exception::tag_user_error_message("sign-in is not available in this build"));
}
void BackendPrivate::OAuth2AuthEnd(const OAuth2::AccessTokens&) { unavailable("OAuth2AuthEnd"); }
bool BackendPrivate::Signup(const std::string&, const std::string&, const std::string&)
{
    unavailable("Signup");
    return false;
}
bool BackendPrivate::CheckAccountConfirmed()
{
    unavailable("CheckAccountConfirmed");
    return false;
}
bool BackendPrivate::ConfirmAccount(const std::string&)
{
    unavailable("ConfirmAccount");
    return false;
}
void BackendPrivate::DeleteAccount() { unavailable("DeleteAccount"); }
void BackendPrivate::SetEnvironment(int) { unavailable("SetEnvironment"); }
void BackendPrivate::SetServerUrl(const std::string&) { unavailable("SetServerUrl"); }
bool BackendPrivate::IsDefaultServer() { return Server::Instance().IsProduction(); }

std::string BackendPrivate::GetWebBaseUrl() { return ""; }
std::string BackendPrivate::GetUpdateFeedUrl(bool) { return ""; }
std::string BackendPrivate::GetDashboardUrl() { return ""; }
std::string BackendPrivate::GetForgotPasswordUrl() { return ""; }
std::string BackendPrivate::GetTimeEntriesUrl() { return ""; }
std::string BackendPrivate::GetTaskUrl(const Task&) { return ""; }
std::string BackendPrivate::GetSignupUrl() { return ""; }
std::string BackendPrivate::GetAuthenticatedUrl(const std::string&, bool) { return ""; }


// Without the delta feed's work-break sessions no break is restricted beyond its policy being known.
bool BackendPrivate::IsBreakAvailable(const BreakPolicy& policy, const boost::posix_time::ptime&,
                                      const boost::posix_time::time_duration&)
{
    return policy.break_id != 0;
}
void BackendPrivate::RecordBreakTaken(const BreakPolicy&, const boost::posix_time::ptime&) {}
// The location controller restricts no project yet.
bool BackendPrivate::IsProjectStartAllowed(unsigned int) { return true; }

// Until the delta feed exists a refresh brings no list changes.
bool BackendPrivate::fetchDelta(bool)
{
    unavailable("fetchDelta");
    return false;
}
// Installs the user without the sign-in area's organization bookkeeping.
void BackendPrivate::updateUserInfo(const UserInfoState& state, bool notify)
{
    updateAccountData([&](AccountData& account) { account.user = state.userInfo; });
    if (notify) UserInfoChanged.notify(state.userInfo);
}
void BackendPrivate::setPrimaryDevice(bool primary)
{
    updateAccountData([primary](AccountData& account) { account.primaryDevice = primary; });
}

} // namespace Kestrion
