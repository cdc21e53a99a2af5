// The refresh: the client configuration ("/config"), the analytics configuration ("/config/segment") and the
// delta feed, each asked only when due, one refresh at a time and never while a record is transmitted. Also
// the reload of the signed-in user, the client and organization features and the project-list notice.
#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"

#include "core/Clock.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/Notification.h"
#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "model/BreakInfo.h"
#include "model/Integration.h"
#include "model/LimitInfo.h"
#include "model/NetworkStatus.h"
#include "model/Organization.h"
#include "model/Project.h"
#include "model/RefreshStatus.h"
#include "model/Task.h"
#include "server/Server.h"
#include "server/ServerRecords.h"
#include "storage/SafeRead.h"
#include "storage/Storage.h"
#include "upload/NetworkUploader.h"
#include "upload/SegmentMessages.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Kestrion {

using boost::posix_time::not_a_date_time;
using boost::posix_time::ptime;
using boost::property_tree::ptree;
using StateGuard = LockGuard<RankedMutex<boost::recursive_mutex>>;

namespace {

const char* const kDerivedLocationFeatures[] = {"active_location_tracking", "passive_location_tracking",
                                                "site_tracking_rule", "restrict_start_to_site"};

// The client features of a configuration: the core ones, then the beta ones.
std::vector<std::string> readFeatures(const ptree& config)
{
    std::vector<std::string> features;
    std::vector<std::string> beta;
    SafeRead("config.features.core", config, features);
    SafeRead("config.features.beta", config, beta);
    features.insert(features.end(), beta.begin(), beta.end());
    return features;
}

// A configuration without the bookkeeping of the transfer: its entity tag and the client's next update time.
ptree contentOf(ptree tree)
{
    tree.erase("Etag");
    tree.erase("nextUpdate");
    if (auto config = tree.get_child_optional("config")) config->erase("nextUpdate");
    return tree;
}

ptime nextConfigUpdate(const ptree& config, const ptime& now)
{
    return now + boost::posix_time::minutes(config.get<long>("config.checkInterval", 30));
}

template <class Tag, class T>
T tagOr(const boost::exception& e, const T& fallback)
{
    const T* value = boost::get_error_info<Tag>(e);
    return value ? *value : fallback;
}

} // namespace

// ---- configuration ----

bool BackendPrivate::fetchConfig() { return fetchConfig(nullptr); }

bool BackendPrivate::fetchConfig(bool* changed)
{
    ptree stored;
    storage_.LoadConfigFile(stored);
    const ptime now = Clock::Now();
    const ptime next = Utility::GetRFC3339(stored, "config.nextUpdate");
    if (!stored.empty() && !next.is_not_a_date_time() && next >= now) return true;
    try {
        ptree reply = Server::Instance().GetConfiguration("1", stored.get<std::string>("Etag", ""));
        reply.put("config.nextUpdate", Utility::FormatRFC3339(nextConfigUpdate(reply, now), false));
        storage_.SaveConfigFile(reply);
        IntegrationMap integrations;
        SafeRead("integrations", reply, integrations);
        const std::vector<std::string> features = readFeatures(reply);
        bool featuresChanged = false;
        {
            StateGuard lock(stateLock_);
            featuresChanged = features != clientFeatures_;
            clientFeatures_ = features;
            integrations_ = std::make_shared<const IntegrationMap>(std::move(integrations));
        }
        if (changed)
            *changed = contentOf(reply) != contentOf(stored);
        if (featuresChanged) ConfigurationChanged.notify();
        return true;
    } catch (const Exception::NotModifiedError&) {
        stored.put("config.nextUpdate", Utility::FormatRFC3339(nextConfigUpdate(stored, now), false));
        storage_.SaveConfigFile(stored);
        return false;
    } catch (const std::exception& e) {
        LOG_DEBUG_EX(e, "Could not parse configuration");
        return false;
    }
}

bool BackendPrivate::fetchAnalyticsConfig() { return fetchAnalyticsConfig(nullptr); }

bool BackendPrivate::fetchAnalyticsConfig(bool* changed)
{
    ptime next;
    {
        StateGuard lock(stateLock_);
        next = nextAnalyticsConfig_;
    }
    if (next.is_not_a_date_time()) {
        ptree stored;
        storage_.LoadAnalyticsConfig(stored);
        StateGuard lock(stateLock_);
        analyticsConfig_ = stored;
    }
    const ptime now = Clock::Now();
    if (!next.is_not_a_date_time() && next >= now) return true;
    try {
        ptree reply = Server::Instance().GetAnalyticsConfiguration("Windows");
        const ptime nextTime = now + boost::posix_time::seconds(reply.get<long>("check_interval", 3600));
        reply.put("nextUpdate", Utility::FormatRFC3339(nextTime, false));
        storage_.SaveAnalyticsConfig(reply);
        StateGuard lock(stateLock_);
        if (changed) *changed = contentOf(reply) != contentOf(analyticsConfig_);
        analyticsConfig_ = reply;
        nextAnalyticsConfig_ = nextTime;
        return true;
    } catch (const Exception::NotModifiedError&) {
        LOG_INFO("Analytics configuration up to date");
        ptree stored;
        storage_.LoadAnalyticsConfig(stored);
        StateGuard lock(stateLock_);
        nextAnalyticsConfig_ = now + boost::posix_time::seconds(stored.get<long>("check_interval", 3600));
        return false;
    } catch (const std::exception& e) {
        LOG_DEBUG_EX(e, "Could not get analytics configuration");
        return false;
    }
}

bool BackendPrivate::FilterAnalyticsMessage(SegmentAnalytics::Message& message)
{
    StateGuard lock(stateLock_);
    return SegmentAnalytics::applySettings(analyticsConfig_, message);
}

IntegrationMap BackendPrivate::GetIntegrations()
{
    StateGuard lock(stateLock_);
    return integrations_ ? *integrations_ : IntegrationMap();
}

// ---- the refresh ----

// Logs a network, authorization or server error in the refresh's words and answers its status; an
// authorization error also starts the recovery. Any other error is left to the caller.
RefreshStatus BackendPrivate::refreshFailed(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const Exception::NetworkError& e) {
        LOG_ERROR_EX(e, "Network Error: " << tagOr<Exception::tag_curl_error_message>(e, std::string()));
        return RefreshStatus::NetworkError;
    } catch (const Exception::UnauthorizedError& e) {
        LOG_ERROR_EX(e, "Unauthorized: " << tagOr<Exception::tag_http_result_code>(e, 0u) << " : "
                                          << tagOr<Exception::tag_http_error_message>(e, std::string()));
        AuthenticationFailure();
        return RefreshStatus::Unauthorized;
    } catch (const Exception::ServerError& e) {
        LOG_ERROR_EX(e, "Server Error: " << tagOr<Exception::tag_http_result_code>(e, 0u) << " : "
                                          << tagOr<Exception::tag_http_error_message>(e, std::string()));
        return RefreshStatus::ServerError;
    }
}

void BackendPrivate::doRefresh(bool force)
{
    if (uploader_.GetStatus() == NetworkStatus::Stopped) return;
    Kestrion::UniqueLock<RankedMutex<boost::mutex>> refreshing(refreshMutex_, std::try_to_lock);
    if (!refreshing.owns_lock()) return;

    RefreshStatus status = RefreshStatus::Unchanged;
    {
        LockGuard transmitting(uploader_.transmitLock());
        {
            StateGuard lock(stateLock_);
            account_->lastRefresh = Clock::Now();
        }
        RefreshStatusChanged.notify(RefreshStatus::Started);
        try {
            // All three run; a change of any of them is a change.
            bool configChanged = false;
            bool analyticsChanged = false;
            fetchConfig(&configChanged);
            fetchAnalyticsConfig(&analyticsChanged);
            const bool deltaChanged = fetchDelta(force);
            if (configChanged || analyticsChanged || deltaChanged) {
                status = RefreshStatus::Changed;
                ActiveProjectChanged.notify(GetCurrentProject(), GetCurrentTask(), GetCurrentLimitInfo(),
                                            GetCurrentBreakInfo());
            }
            storage_.UpdateLastUpdate();
        } catch (const Exception::NetworkError&) {
            status = refreshFailed(std::current_exception());
        } catch (const Exception::ServerError&) {
            status = refreshFailed(std::current_exception());
        } catch (const boost::thread_interrupted&) {
            // Sign-out or shutdown: the refresh ends, and says so.
            RefreshStatusChanged.notify(RefreshStatus::Unchanged);
            throw;
        } catch (const std::exception& e) {
            // A reply that could not be applied, for instance: the refresh still ends, and the next one runs.
            LOG_ERROR_EX(e, "Refresh failed: " << e.what());
            status = RefreshStatus::ServerError;
        } catch (...) {
            LOG_ERROR("Refresh failed");
            status = RefreshStatus::ServerError;
        }
    }
    RefreshStatusChanged.notify(status);
}

void BackendPrivate::Refresh()
{
    ScheduleLoginWorkNow([this] { doRefresh(true); }, "Refresh");
}

void BackendPrivate::FocusRefresh()
{
    if (!HasFeature("delta_feed")) return;
    ScheduleLoginWorkNow([this] { doRefresh(false); }, "Focus Refresh");
}

void BackendPrivate::autoRefresh()
{
    doRefresh(false);
    if (!IsLoggedIn()) return;
    int32_t interval = 300;
    {
        StateGuard lock(stateLock_);
        if (account_->refreshInterval > 0) interval = account_->refreshInterval;
    }
    const ptime local = Utility::UtcToLocal(Clock::Now());
    const auto delay = Utility::TimeToNextBoundary(interval, local) + getStaggerDelay(interval);
    ScheduleLoginWork(delay, [this] { autoRefresh(); }, "Auto Refresh");
}

void BackendPrivate::RefreshUserInfo()
{
    try {
        updateUserInfo(Server::Instance().GetUserInfo(), true);
        storage_.SaveUser(GetUserInfo());
    } catch (const Exception::NetworkError&) {
        refreshFailed(std::current_exception());
    } catch (const Exception::ServerError&) {
        refreshFailed(std::current_exception());
    }
}

void BackendPrivate::initializePrimaryDevice()
{
    // This platform has no primary-device hook.
}

bool BackendPrivate::askUserForCrashNote() { return false; }

// ---- features ----

bool BackendPrivate::HasOrganizationFeature(const std::string& name)
{
    StateGuard lock(stateLock_);
    for (const Organization& organization : account_->organizations)
        if (organization.metadata.features.count(name) != 0) return true;
    return false;
}

void BackendPrivate::updateOrganizationLocationFeatures(OrganizationMap& organizations, const ProjectMap& projects,
                                                        const Rules& rules)
{
    for (auto it = organizations.begin(); it != organizations.end(); ++it) {
        const uint32_t id = it->organization_id;
        std::set<std::string> derived;
        for (const Project& project : projects) {
            if (project.metadata.organization_id == id && project.metadata.location_tracking) {
                derived.insert("active_location_tracking");
                break;
            }
        }
        if (rules.hasPassiveTrackingRules(id)) derived.insert("passive_location_tracking");
        if (rules.hasSiteRules(id)) derived.insert("site_tracking_rule");
        if (rules.hasRestrictStartRule(id)) derived.insert("restrict_start_to_site");
        organizations.modify(it, [&](Organization& organization) {
            for (const char* name : kDerivedLocationFeatures) organization.metadata.features.erase(name);
            organization.metadata.features.insert(derived.begin(), derived.end());
        });
    }
}

void BackendPrivate::notifyProjectsChanged()
{
    const Project active = trackerActiveProject(Clock::NowSeconds());
    // Computed at each delivery, on the main thread, while this backend lives.
    const lazy_reference<const ProjectMap> projects([this, alive = lifetime_.token()] {
        const Lifetime::Visit visit = alive.enter();
        return visit ? GetProjects() : ProjectMap();
    });
    ProjectsChanged.notify(std::cref(projects), active);
}

} // namespace Kestrion
