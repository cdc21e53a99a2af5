// Creating an account and following its confirmation, deleting it, and installing a provisioning profile.
#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"

#include "core/Clock.h"
#include "core/DateDisplay.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "model/NotificationSource.h"
#include "server/Server.h"
#include "server/ServerRecords.h"
#include "server/provision/OnPremise.h"
#include "settings/Configuration.h"

namespace Kestrion {
namespace {

using StateGuard = LockGuard<RankedMutex<boost::recursive_mutex>>;

} // namespace

bool BackendPrivate::Signup(const std::string& name, const std::string& email, const std::string& password)
{
    updateAccountData([](AccountData& account) { account.confirmationToken.clear(); });
    UserInfoState state;
    try {
        const boost::property_tree::ptree attribution = LoadAttribution();
        state = Server::Instance().Signup(name, email, password, TimeFormat::TimeZoneName(), attribution);
    } catch (const std::exception& e) {
        LOG_DEBUG_EX(e, "Signup failed for " << email);
        throw;
    }
    LOG_AUDIT("(USER_SIGNEDUP) "
              << "User signed up: " << email);
    if (state.status == UserInfoState::Active)
        PerformLogin(state);
    else
        setPendingConfirmation(state);
    return true;
}

bool BackendPrivate::CheckAccountConfirmed()
{
    std::string checkToken;
    {
        StateGuard lock(stateLock_);
        checkToken = account_->confirmationToken;
    }
    UserInfoState state;
    try {
        state = Server::Instance().CheckAccountConfirmed(checkToken);
    } catch (const std::exception& e) {
        LOG_DEBUG_EX(e, "Checking the account confirmation failed");
        throw;
    }
    if (state.status == UserInfoState::Confirming) return false;
    LOG_AUDIT("(ACCOUNT_CONFIRMED) "
              << "User has confirmed their account");
    if (state.status == UserInfoState::Active)
        PerformLogin(state);
    else
        LoginRequired.notify();
    return true;
}

bool BackendPrivate::ConfirmAccount(const std::string& confirmationUrl)
{
    std::string checkToken;
    {
        StateGuard lock(stateLock_);
        checkToken = account_->confirmationToken;
    }
    UserInfoState state;
    try {
        state = Server::Instance().ConfirmAccount(checkToken, confirmationUrl);
    } catch (const std::exception& e) {
        LOG_DEBUG_EX(e, "Confirming the account failed");
        throw;
    }
    if (state.status == UserInfoState::Confirming) return false;
    LOG_AUDIT("(ACCOUNT_CONFIRMED) "
              << "User has confirmed their account");
    if (state.status != UserInfoState::Active) {
        LoginRequired.notify();
        return false;
    }
    PerformLogin(state);
    return true;
}

void BackendPrivate::DeleteAccount()
{
    if (!IsLoggedIn()) {
        LOG_DEBUG("DeleteAccount called without being logged in");
        BOOST_THROW_EXCEPTION(Exception::UnauthorizedError());
    }
    stopTrackingWithSource(NotificationSource::LOGOUT, Clock::Now());
    try {
        const std::string email = GetUserInfo().email;
        Server::Instance().DeleteAccount();
        {
            Configuration::ConfigUpdate update;
            update.Set<std::string>("account.email", "").Set<std::string>("account.user_id", "");
            update.Commit();
        }
        Logout(true);
        LOG_AUDIT("(ACCOUNT_DELETE) "
                  << "User deleted account: " << email);
        TrackAnalyticsEvent("ClientApp_DeleteAccount", {{"module", std::string("Backend")}});
    } catch (const Exception::Base& e) {
        LOG_DEBUG_EX(e, "DeleteAccount failed");
        throw;
    }
}

bool BackendPrivate::Provision(const std::string& profile)
{
    if (!core::provision::onpremise::install(profile)) return false;
    Logout(true);
    Server& server = Server::Instance();
    if (!core::provision::onpremise::apply(server)) return false;
    setStorageServer(server.GetDomain());
    return true;
}

} // namespace Kestrion
