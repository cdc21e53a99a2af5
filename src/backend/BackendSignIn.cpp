// The ways in: password sign-in, sign-in from the cached token (online, or offline with the server's
// confirmation later in "RemoteLogin"), the OAuth2 sign-in in the browser, and the completion they share.
#include "backend/AccountData.h"
#include "backend/AccountTokens.h"
#include "backend/BackendPrivate.h"

#include "core/Exception.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "model/ClientStatus.h"
#include "model/NetworkStatus.h"
#include "platform/Platform.h"
#include "server/OAuth2.h"
#include "server/OpenId.h"
#include "server/Server.h"
#include "server/ServerRecords.h"
#include "settings/Configuration.h"
#include "storage/Storage.h"
#include "upload/NetworkUploader.h"

#include <boost/date_time/posix_time/posix_time_duration.hpp>
#include <boost/thread/thread.hpp>

#include <chrono>

namespace Kestrion {
namespace {

constexpr const char* kCallbackPath = "/auth/success";
constexpr const char* kFinalPagePath = "/desktop/auth/success";
constexpr auto kDiscoveryLifetime = std::chrono::hours(24 * 7);
const boost::posix_time::time_duration kRemoteLoginRetry = boost::posix_time::minutes(5);

// An accepted sign-in names its user: a reply without a user id would store an account nobody is signed in to.
void requireUser(const UserInfoState& state)
{
    if (state.userInfo.user_id != 0) return;
    BOOST_THROW_EXCEPTION(Exception::BadResponseError()
                          << Exception::tag_what_message("the sign-in reply names no user"));
}

} // namespace

void BackendPrivate::CancelSignIn()
{
    LOG_INFO("Stopping the sign-ins in progress");
    signInStop_.cancel();
}

// A sign-in over a signed-in user: the store's queues are about to change hands. The upload loop of the
// session so far ends first (the start-up work starts it again on the new user's queues), and so does that
// session's background work, which the new session starts afresh.
void BackendPrivate::endPreviousSession()
{
    if (IsLoggedIn()) loginWorkers_.stopAll();
    if (uploader_.GetStatus() != NetworkStatus::Stopped) uploader_.Stop(true);
    // The token of the session so far goes before its profile does: a refresh of it that ends later saves
    // nothing into the next user's profile.
    installApiToken(ApiToken());
}

UniqueLock<RankedMutex<InterruptibleRecursiveMutex>> BackendPrivate::lockSignIn(const SourceLocation& where)
{
    signInMutex_.lock(where);
    return UniqueLock<RankedMutex<InterruptibleRecursiveMutex>>(signInMutex_, std::adopt_lock);
}

void BackendPrivate::storeApiToken(const ApiToken& token)
{
    LockGuard lock(tokenMutex_);
    storage_.SaveApiToken(toAccountToken(token));
    Server::Instance().setApiToken(token);
}

void BackendPrivate::storeRefreshedToken(const ApiToken& token)
{
    LockGuard lock(tokenMutex_);
    if (!(Server::Instance().apiToken() == token)) {
        LOG_INFO("A refreshed token was replaced before it was saved; not saved");
        return;
    }
    storage_.SaveApiToken(toAccountToken(token));
}

void BackendPrivate::installApiToken(const ApiToken& token)
{
    LockGuard lock(tokenMutex_);
    Server::Instance().setApiToken(token);
}

void BackendPrivate::withdrawApiToken(const ApiToken& installed, const ApiToken& previous)
{
    LockGuard lock(tokenMutex_);
    Server& server = Server::Instance();
    if (server.apiToken() == installed) server.setApiToken(previous);
}

UserInfoState BackendPrivate::validateSignIn(const ApiToken& token)
{
    const ApiToken before = Server::Instance().apiToken();
    const UserInfoState state = Server::Instance().ValidateToken(token);
    try {
        requireUser(state);
    } catch (...) {
        // The validation installed the refused reply's token: the one before it stays, unless a sign-out came
        // meanwhile (this waits for it to end), which leaves none.
        boost::this_thread::disable_interruption whole;
        const auto signIn = lockSignIn();
        withdrawApiToken(state.apiToken, IsLoggedIn() ? before : ApiToken());
        throw;
    }
    return state;
}

void BackendPrivate::PerformLogin(const UserInfoState& state)
{
    const auto signIn = lockSignIn();
    requireUser(state);
    if (!CheckClient()) BOOST_THROW_EXCEPTION(ClientInvalid());
    endPreviousSession();
    const std::string profile = storage_.InitializeForUser(state.userInfo);
    storage_.SaveUser(state.userInfo);
    {
        Configuration::ConfigUpdate update;
        update.Set<std::string>("account.email", state.userInfo.email)
            .Set<std::string>("account.user_id", std::to_string(state.userInfo.user_id))
            .Set<std::string>("account.profile", profile);
    }
    storeApiToken(state.apiToken);
    updateUserInfo(state, true);
    Initialize();
    scheduleStartupWork();
}

void BackendPrivate::Login(const std::string& email, const std::string& password)
{
    const SignInStop::Scope stop(signInStop_);
    const auto signIn = lockSignIn();
    stop.throwIfAsked(); // while it waited for another sign-in
    updateAccountData([](AccountData& account) { account.confirmationToken.clear(); });
    UserInfoState state;
    try {
        // The client check's own failure rides along as the nested exception, so the caller can name it.
        if (!CheckClient()) {
            ClientInvalid invalid;
            if (const auto cause = Server::Instance().clientCheckFailure())
                invalid << Exception::tag_nested_exception(cause);
            BOOST_THROW_EXCEPTION(invalid);
        }
        if (clientStatus_.load() == static_cast<int32_t>(ClientStatus::Unknown)) {
            Exception::NetworkError unreached;
            unreached << Exception::tag_curl_error_message("Network error");
            if (const auto cause = Server::Instance().clientCheckFailure())
                unreached << Exception::tag_nested_exception(cause);
            BOOST_THROW_EXCEPTION(unreached);
        }
        state = Server::Instance().Login(email, password, {});
        if (state.status != UserInfoState::Confirming) requireUser(state);
    } catch (const std::exception& e) {
        LOG_DEBUG_EX(e, "Authentication failed for " << email);
        stop.rethrowIfAsked();
        LOG_AUDIT("(AUTH_FAIL) "
                  << "User failed authentication: " << email);
        throw;
    }
    if (state.status == UserInfoState::Confirming) {
        LOG_AUDIT("(LOGIN_PSWD_UNCONFIRMED) "
                  << "User: " << email << " Account needs to be confirmed");
        setPendingConfirmation(state);
        BOOST_THROW_EXCEPTION(AccountNotConfirmed());
    }
    LOG_AUDIT("(LOGIN_PSWD) "
              << "User logged in: " << email);
    PerformLogin(state);
    TrackAnalyticsEvent("ClientApp_Login", {{"module", std::string("Backend")}});
}

bool BackendPrivate::AutoLogin(bool offlineAllowed)
{
    const SignInStop::Scope stop(signInStop_);
    const auto signIn = lockSignIn();
    stop.throwIfAsked();
    // Without a client id the server never saw this installation: no offline sign-in then.
    const bool offline = offlineAllowed && !Configuration::Get<std::string>("client.client_id", "").empty();
    const std::string profile = Configuration::Get<std::string>("account.profile", "");
    ApiToken token;
    if (!profile.empty())
        token = toApiToken(storage_.LoadProfileApiToken(Storage::ProfileKey(Server::Instance().GetDomain(), profile)));
    if (profile.empty() && !token.isValid()) {
        LoginRequired.notify();
        return false;
    }

    if (offline && !profile.empty()) {
        endPreviousSession();
        const UserInfo user = storage_.Initialize(profile);
        if (user == UserInfo()) {
            LoginRequired.notify();
            return false;
        }
        LOG_AUDIT("(AUTH_OFFLINE) "
                  << "User authenticated offline: " << user.email);
        UserInfoState cached;
        cached.userInfo = user;
        updateUserInfo(cached, false);
        Initialize();
        const bool hasOrganizations = !GetOrganizations().empty();
        updateAccountData([hasOrganizations](AccountData& account) { account.userState = hasOrganizations; });
        ScheduleLoginWorkNow([this] { RemoteLogin(); }, "RemoteLogin");
        return true;
    }

    try {
        Server& server = Server::Instance();
        server.RefreshToken(token, false);
        const UserInfoState state = validateSignIn(token);
        LOG_AUDIT("(AUTH_TOKEN) "
                  << "User authenticated via token: " << state.userInfo.email);
        PerformLogin(state);
        return true;
    } catch (...) {
        // A stop is no verdict on the token: it stays, and nobody is told to sign in again.
        stop.rethrowIfAsked();
        LOG_INFO("Cached authentication info no longer valid.");
        LoginRequired.notify();
        return false;
    }
}

void BackendPrivate::RemoteLogin()
{
    const UserInfo user = GetUserInfo();
    if (user == UserInfo()) return; // signed out before it ran
    try {
        ApiToken token = toApiToken(storage_.LoadApiToken());
        Server& server = Server::Instance();
        switch (server.RefreshToken(token, false)) {
        case Server::NoToken:
        case Server::Rejected: BOOST_THROW_EXCEPTION(Exception::UnauthorizedError());
        case Server::Failed:
            BOOST_THROW_EXCEPTION(Exception::NetworkError()
                                  << Exception::tag_curl_error_message("the token could not be refreshed"));
        case Server::StillValid:
        case Server::Refreshed: break;
        }
        const UserInfoState state = validateSignIn(token);
        // The server's answer is in: the rest runs as one sign-in step. A sign-out or another sign-in meanwhile
        // leaves this confirmation without a user to confirm. Not interrupted by that sign-out, so that the token
        // the validation installed is always withdrawn then.
        boost::this_thread::disable_interruption whole;
        const auto signIn = lockSignIn();
        if (!updateUserInfoFor(state, true, user.user_id)) {
            LOG_INFO("The offline sign-in ended before the server confirmed it");
            // The token that the validation installed belongs to nobody signed in.
            if (!IsLoggedIn()) withdrawApiToken(state.apiToken, ApiToken());
            return;
        }
        storage_.SaveApiToken(toAccountToken(state.apiToken));
        storage_.SaveUser(GetUserInfo());
        LOG_AUDIT("(AUTH_TOKEN) "
                  << "User authenticated via token: " << GetUserInfo().email);
        scheduleStartupWork();
    } catch (const Exception::UnauthorizedError&) {
        LOG_INFO("Cached authentication info no longer valid.");
        LOG_AUDIT("(AUTH_FAIL) "
                  << "Invalid token for user: " << user.email);
        AuthenticationFailureLogOut();
    } catch (const std::exception& e) {
        LOG_DEBUG_EX(e, "Token Authentication failure for " << user.email);
        ScheduleLoginWork(
            kRemoteLoginRetry, [this] { RemoteLogin(); }, "RemoteLogin");
    }
}

OAuth2::Session BackendPrivate::BeginOAuth2Login()
{
    const SignInStop::Scope stop(signInStop_);
    try {
        Server& server = Server::Instance();
        OpenId::ManagerSettings discovery;
        discovery.issuer = server.GetIssuerUrl();
        discovery.cacheFile =
            Platform::Instance().GetStoragePath(storage_.WellKnownPath("openid-configuration")).string();
        discovery.lifetime = kDiscoveryLifetime;
        // The manager refuses a document that names another issuer than the one asked.
        const auto document = OpenId::ConfigurationManager(discovery).get();
        std::vector<std::string> scopes;
        const OAuth2::ClientConfig client = server.GetOAuth2Config(scopes);
        const OAuth2::EmbeddedServerSettings loopback{kCallbackPath, 0, document->issuer + kFinalPagePath};
        return OAuth2::makeHttpServerEmbeddedSession(client, loopback);
    } catch (...) {
        stop.rethrowIfAsked();
        throw;
    }
}

void BackendPrivate::OAuth2AuthEnd(const OAuth2::AccessTokens& tokens)
{
    const SignInStop::Scope stop(signInStop_);
    const auto signIn = lockSignIn();
    stop.throwIfAsked();
    UserInfoState state;
    try {
        state = validateSignIn(ApiToken(tokens));
    } catch (...) {
        stop.rethrowIfAsked();
        throw;
    }
    LOG_AUDIT("(AUTH_TOKEN) "
              << "User authenticated via OAuth2: " << state.userInfo.email);
    PerformLogin(state);
}

} // namespace Kestrion
