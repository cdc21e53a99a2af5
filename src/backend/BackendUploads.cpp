// What the uploader asks of the backend: authentication recovery and the held token.
#include "backend/BackendPrivate.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "model/NotificationSource.h"
#include "server/ApiToken.h"
#include "server/Server.h"
#include "tracker/ActivityTracker.h"
#include "upload/NetworkUploader.h"

#include <exception>

namespace Kestrion {

void BackendPrivate::AuthenticationFailure()
{
    LOG_AUDIT("(AUTH_FAIL) "
              << "Authentication error. Checking severity with network manager");
    uploader_.RequestAuthRecovery();
}

void BackendPrivate::AuthenticationFailureLogOut()
{
    // On the upload loop's thread: a sign-in or sign-out that holds the lock stops this loop, which ends here.
    const auto signIn = lockSignIn();
    stopTracker(NotificationSource::AUTHENTICATION, Clock::Now());
    LOG_AUDIT("(AUTH_FAIL) "
              << "Authentication failure");
    Logout(true);
    LoginRequired.notify();
}

int BackendPrivate::RefreshCredentials(bool forced)
{
    try {
        return Server::Instance().RefreshCredentials(forced);
    } catch (const std::exception& e) {
        LOG_ERROR("Credentials refresh failed: " << e.what());
    } catch (...) {
        LOG_ERROR("Credentials refresh failed");
    }
    return RenewalFailed;
}

void BackendPrivate::ValidateToken()
{
    Server::Instance().RevalidateToken();
}

bool BackendPrivate::IsTokenExpired() { return Server::Instance().apiToken().isExpired(); }

} // namespace Kestrion
