// The signed-in user: installing it, following its organisations and channel, and a pending confirmation.
// Changes are made under the state lock; notifications go out after it is released.
#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"

#include "core/DateDisplay.h"
#include "core/Exception.h"
#include "core/Notifications.h"
#include "model/OrgStatus.h"
#include "server/ServerRecords.h"
#include "settings/Configuration.h"
#include "upload/SegmentAnalytics.h"

#include <boost/optional.hpp>

namespace Kestrion {
namespace {

using StateGuard = LockGuard<RankedMutex<boost::recursive_mutex>>;

// The analytics client follows the user: its id while signed in, the device's anonymous id otherwise. A build
// without the analytics client has nobody to tell.
void identifyToAnalytics(BackendPrivate& backend, const UserInfo& user)
{
    SegmentAnalytics::Client* client = nullptr;
    try {
        client = &backend.GetAnalytics();
    } catch (const Exception::NoBackendError&) {
        return;
    }
    if (user != UserInfo())
        client->setUserId(std::to_string(user.user_id));
    else
        client->setAnonymousId(backend.GetDeviceId());
}

// What follows a change of the signed-in user, outside the state lock.
void announceUser(BackendPrivate& backend, const UserInfo& user, bool notify)
{
    identifyToAnalytics(backend, user);
    if (user != UserInfo()) backend.updateChannel();
    TimeFormat::SetDefaultDurationStyle(user.durationFormat);
    if (notify) UserInfoChanged.notify(user);
}

} // namespace

std::string BackendPrivate::buildType() const
{
    StateGuard lock(stateLock_);
    return buildType_;
}

void BackendPrivate::setUserInfo(const UserInfo& user, bool notify)
{
    {
        StateGuard lock(stateLock_);
        account_->user = user;
        account_->confirmationToken.clear();
    }
    announceUser(*this, user, notify);
}

void BackendPrivate::updateUserInfo(const UserInfoState& state, bool notify) { updateUserInfoFor(state, notify, 0); }

bool BackendPrivate::updateUserInfoFor(const UserInfoState& state, bool notify, uint32_t signedInUser)
{
    const bool hasOrganizations = state.hasOrganizations != UserInfoState::NoOrganizations;
    boost::optional<OrgStatus> changed;
    {
        StateGuard lock(stateLock_);
        const bool signedIn = account_->user != UserInfo();
        if (signedInUser != 0 && (!signedIn || account_->user.user_id != signedInUser)) return false;
        // A first sign-in only sets the flag.
        if (signedIn && hasOrganizations != account_->userState)
            changed = hasOrganizations ? OrgStatus::HasOrganizations : OrgStatus::NoOrganizations;
        account_->userState = hasOrganizations;
        account_->user = state.userInfo;
        account_->confirmationToken.clear();
    }
    if (changed) OrganizationStatusChanged.notify(*changed);
    announceUser(*this, state.userInfo, notify);
    return true;
}

void BackendPrivate::updateChannel()
{
    const std::string channel = GetUserInfo().channel;
    if (channel.empty()) return;
    if (Configuration::Get<std::string>("client.channel", "") == "build") return;
    {
        StateGuard lock(stateLock_);
        if (buildType_ == channel) return;
        buildType_ = channel;
    }
    Configuration::Set<std::string>("client.channel", channel);
    UpdateCheckRequested.notify();
}

void BackendPrivate::setPendingConfirmation(const UserInfoState& state)
{
    bool wasPending = false;
    {
        StateGuard lock(stateLock_);
        wasPending = !account_->confirmationToken.empty();
        account_->confirmationToken = state.checkToken;
    }
    if (!wasPending) AccountConfirmationRequired.notify();
}

} // namespace Kestrion
