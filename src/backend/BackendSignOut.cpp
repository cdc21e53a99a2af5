// The way out: signing the user out and resetting the account to that of nobody.
#include "backend/AccountData.h"
#include "backend/AccountTokens.h"
#include "backend/BackendPrivate.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "model/ApplicationStatus.h"
#include "model/NotificationSource.h"
#include "model/Project.h"
#include "server/ApiToken.h"
#include "server/Server.h"
#include "settings/Configuration.h"
#include "storage/Storage.h"
#include "tracker/ActivityTracker.h"
#include "tracker/AutoStartStopController.h"
#include "tracker/LocationController.h"
#include "upload/NetworkUploader.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>

namespace Kestrion {
namespace {

using StateGuard = LockGuard<RankedMutex<boost::recursive_mutex>>;

} // namespace

void BackendPrivate::Logout(bool wait)
{
    const auto signIn = lockSignIn();
    // On a login worker (a refused "RemoteLogin", the client check) the sign-out stops that worker too: the
    // interruption takes effect once the sign-out is complete.
    boost::this_thread::disable_interruption whole;
    lastClientCheck_.store(boost::posix_time::ptime(boost::posix_time::not_a_date_time));
    if (!IsLoggedIn()) {
        {
            Configuration::ConfigUpdate update;
            update.Set<std::string>("account.api_token", "").Set<std::string>("account.profile", "");
        }
        updateAccountData([](AccountData& account) { account.confirmationToken.clear(); });
        return;
    }

    const UserInfo user = GetUserInfo();
    ApplicationStatusChanging.notify(ApplicationStatus::LoggedOut);
    LOG_AUDIT("(LOGOUT) "
              << "User logged out: " << user.email);
    TrackAnalyticsEvent("ClientApp_Logout", {{"module", std::string("Backend")}});
    stopTrackingWithSource(NotificationSource::LOGOUT, Clock::Now());
    uploader_.Stop(wait);
    installApiToken(ApiToken());
    ProjectMap projects;
    ProjectMRU recent;
    {
        StateGuard lock(stateLock_);
        storedTotal_ = boost::posix_time::seconds(0);
        *account_ = AccountData();
        projects = account_->projects;
        recent = account_->recentProjects;
    }
    ProjectsChanged.notify(projects, Project());
    ProjectMRUChanged.notify(static_cast<const mru_list<unsigned int, 5>&>(recent));
    tracker_.reset();
    location_.stop();
    autoStartStop_.stop();
    disconnectPermissionSignals();
    setUserInfo(UserInfo(), true);
    loginWorkers_.stopAll();
    Configuration::Set<std::string>("account.profile", "");
    // The signed-out folder keeps no usable token.
    storage_.SaveApiToken(toAccountToken(ApiToken()));
    ApplicationStatusChanged.notify(ApplicationStatus::LoggedOut);
}

} // namespace Kestrion
