// The client check (may this version be used, is the clock right), the rating prompt and the organization
// set-up of a user without an organization.
#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"

#include "core/Clock.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/StringUtil.h"
#include "core/Version.h"
#include "model/ClientStatus.h"
#include "model/FieldForm.h"
#include "server/Server.h"
#include "settings/Configuration.h"
#include "storage/Storage.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <string>

namespace Kestrion {

using boost::posix_time::not_a_date_time;
using boost::posix_time::ptime;
using boost::property_tree::ptree;

namespace {

// The support pages handed to the user with a verdict, on the service's web host.
const char* const kTimeZoneHelp = "support/timezone-mismatch";
const char* const kConnectionHelp = "support/cannot-connect-to-server";

// Days the rating prompt waits after the last one, by the number of prompts shown so far.
const long kRatingDays[] = {10, 20, 60};

} // namespace

bool BackendPrivate::CheckClient()
{
    LOG_DEBUG("CheckClient");
    const ptime now = Clock::Now();
    const ptime last = lastClientCheck_.load();
    // Only a verdict that lets the client run is served from the cache.
    if (!last.is_not_a_date_time() && now - last < boost::posix_time::minutes(10) && IsAuthorized()) {
        LOG_DEBUG("Returning cached check : true");
        return true;
    }
    LOG_DEBUG("Version : " << ClientVersion);

    Server& server = Server::Instance();
    const std::string clientId = Configuration::Get<std::string>("client.client_id", "");
    ptree reply = server.CheckClient(ClientVersion, "Windows", "x86_64", clientId, BuildType, buildType());
    if (reply.get<bool>(Server::kUnverifiedKey, false)) {
        // Not over the authenticated channel: a notice, never a verdict (no sign-out, no client id); its
        // "time_delta" is a number of seconds (Server::CheckClient read it).
        LOG_INFO("Client's clock seems off by " << reply.get<long long>("time_delta", 0)
                                                << " (an unverified answer over plain http)");
        reply.put("help_url", server.GetWebUrl() + kTimeZoneHelp);
        ClientStatusChecked.notify(reply, ClientStatus::WrongTime);
        return true;
    }
    if (clientId.empty()) {
        const std::string assigned = reply.get<std::string>("client_id", "");
        if (!assigned.empty()) {
            server.SetClientId(assigned);
            try {
                Configuration::Set<std::string>("client.client_id", assigned);
            } catch (const std::exception& e) {
                LOG_ERROR_EX(e, "The client id could not be saved");
            }
        }
    }

    const std::string status = reply.get<std::string>("status", "unsupported");
    const std::string delta = StringUtil::LoggedPrefix(reply.get<std::string>("time_delta", "0"), 64);
    const std::string version = reply.get<std::string>("version", "");
    LOG_INFO("Client's clock is off by " << delta);
    int32_t verdict = clientStatus_.load();
    if (status == "wrong_time") {
        LOG_INFO("Client's clock is off by " << delta);
        verdict = static_cast<int32_t>(ClientStatus::WrongTime);
        reply.put("help_url", server.GetWebUrl() + kTimeZoneHelp);
    } else if (status == "unsupported") {
        LOG_INFO("Unsupported Client Detected, Latest is " << version);
        verdict = static_cast<int32_t>(ClientStatus::Unsupported);
    } else if (status == "unauthorized") {
        LOG_INFO("Unknown Client Information, Latest is " << version);
        verdict = static_cast<int32_t>(ClientStatus::Unsupported);
    } else if (status == "outdated") {
        LOG_INFO("Outdated Client Detected, Latest is " << version);
        verdict = static_cast<int32_t>(ClientStatus::Outdated);
    } else if (status == "unknown" || status == "network") {
        LOG_INFO("Unknown Client Information, Latest is " << version);
        verdict = static_cast<int32_t>(ClientStatus::Unknown);
        reply.put("help_url", server.GetWebUrl() + kConnectionHelp);
    } else if (status == "current") {
        LOG_INFO("Running Current Version: " << version);
        verdict = static_cast<int32_t>(ClientStatus::Current);
    }
    clientStatus_.store(verdict);

    // No verdict: nothing is announced and the user stays signed in; the next check asks again.
    if (verdict == static_cast<int32_t>(ClientStatus::Unknown)) return true;
    lastClientCheck_.store(Clock::Now());
    ClientStatusChecked.notify(reply, static_cast<ClientStatus>(verdict));
    return IsAuthorized();
}

void BackendPrivate::clientCheckWork()
{
    if (!CheckClient() && IsLoggedIn()) Logout(true);
}

bool BackendPrivate::ShouldPromptRating()
{
    const ptime now = Clock::Now();
    const ptime last = storage_.GetStateTime("rating.last_prompt", ptime(not_a_date_time));
    if (last.is_not_a_date_time()) {
        // The first call starts the clock.
        storage_.SetStateTime("rating.last_prompt", now);
        return false;
    }
    const int count = storage_.GetState<int>("rating.prompt_count", 0);
    if (count < 0 || count > 2) return false;
    return (now.date() - last.date()).days() >= kRatingDays[count];
}

void BackendPrivate::RecordRatingPrompt(bool neverAgain)
{
    const int count = neverAgain ? -1 : storage_.GetState<int>("rating.prompt_count", 0) + 1;
    storage_.SetState<int>("rating.prompt_count", count);
    storage_.SetStateTime("rating.last_prompt", Clock::Now());
}

OrgFields BackendPrivate::GetCreateOrgFields()
{
    try {
        return Server::Instance().GetCreateOrgFields();
    } catch (const Exception::Base& e) {
        LOG_DEBUG_EX(e, "GetCreateOrgFields failed");
        throw;
    }
}

void BackendPrivate::PutJoinOrg(const std::string& request)
{
    try {
        Server::Instance().PutJoinOrg(request);
    } catch (const Exception::Base& e) {
        LOG_DEBUG_EX(e, "PutJoinOrg failed");
        throw;
    }
}

void BackendPrivate::PutCreateOrg(const ptree& organization)
{
    try {
        Server::Instance().PutCreateOrg(organization);
    } catch (const Exception::Base& e) {
        LOG_DEBUG_EX(e, "PutCreateOrg failed");
        throw;
    }
    updateAccountData([](AccountData& account) { account.userState = true; });
    Refresh();
}

} // namespace Kestrion
