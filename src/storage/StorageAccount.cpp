// The account file with the user's token, the user record, the configuration trees and the cached lists.
#include "core/FileIO.h"
#include "core/DataUtil.h"
#include "core/Log.h"
#include "model/BreakPolicies.h"
#include "model/ControllerStates.h"
#include "model/LimitGroupMap.h"
#include "model/LimitPeriodMap.h"
#include "model/OrganizationMap.h"
#include "model/ProjectMRU.h"
#include "model/ProjectMap.h"
#include "model/Rules.h"
#include "model/ShiftPeriodMap.h"
#include "model/SiteMap.h"
#include "model/TaskMap.h"
#include "model/TrackedActivity.h"
#include "platform/Platform.h"
#include "settings/ConfigStore.h"
#include "storage/Storage.h"
#include "storage/StorageIO.h"
#include "storage/TokenProtection.h"

#include <boost/lexical_cast.hpp>

#include <sstream>
#include <vector>

namespace Kestrion {
namespace {

constexpr const char* kAccessKey = "account.api_token";
constexpr const char* kTypeKey = "account.api_token_type";
constexpr const char* kRefreshKey = "account.api_token_refresh";
constexpr const char* kExpiryKey = "account.api_token_expire_time";
// The configuration file of older versions kept the token; it is read once, never written here.
constexpr const char* kLegacySettings = "settings.json";
constexpr uint64_t kMaxLegacySettingsBytes = 4ull << 20;

std::string kindText(const std::string& text)
{
    return text == "kr_auth" || text == "oauth2_bearer" ? text : std::string();
}

// The credential of the tree in the clear; empty when a protected value cannot be opened.
std::string openCredential(const boost::property_tree::ptree& tree, const char* key)
{
    const std::string text = tree.get<std::string>(key, "");
    const std::optional<std::string> value = TokenProtection::Unprotect(text);
    if (!value) {
        LOG_ERROR("The " << key << " of the account file cannot be opened by this user; it is ignored");
        return std::string();
    }
    return *value;
}

bool holdsPlainCredential(const boost::property_tree::ptree& tree)
{
    for (const char* key : {kAccessKey, kRefreshKey}) {
        const std::string text = tree.get<std::string>(key, "");
        if (!text.empty() && !TokenProtection::IsProtected(text)) return true;
    }
    return false;
}

// The account tree with the two credentials protected; nullopt when the platform refuses to protect them.
std::optional<boost::property_tree::ptree> protectedTree(const std::string& access, const std::string& type,
                                                         const std::string& refresh, const std::string& expiry)
{
    const std::optional<std::string> sealedAccess = TokenProtection::Protect(access);
    const std::optional<std::string> sealedRefresh = TokenProtection::Protect(refresh);
    if (!sealedAccess || !sealedRefresh) {
        LOG_ERROR("Unable to protect the account token; it is not stored");
        return std::nullopt;
    }
    boost::property_tree::ptree tree;
    tree.put(kAccessKey, *sealedAccess);
    tree.put(kTypeKey, type);
    tree.put(kRefreshKey, *sealedRefresh);
    tree.put(kExpiryKey, expiry);
    return tree;
}

bool readLegacySettings(boost::property_tree::ptree& tree)
{
    std::string text;
    if (File::ReadWholeFile(Platform::Instance().GetStoragePath(kLegacySettings), text, kMaxLegacySettingsBytes))
        return false;
    try {
        std::istringstream stream(text);
        Utility::ReadJson(stream, tree);
        return true;
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "Unable to read " << kLegacySettings << " for a stored token");
        return false;
    }
}

template <class Container>
void saveAll(Storage& storage, const Container& container)
{
    using Record = typename Container::value_type;
    std::list<Record> list(container.begin(), container.end());
    storage.SaveList(list, IO<Record>::Name());
}

template <class Container>
bool loadAll(Storage& storage, Container& container)
{
    using Record = typename Container::value_type;
    container.clear();
    std::list<Record> list;
    if (!storage.LoadList(list, IO<Record>::Name())) return false;
    for (Record& record : list) container.insert(container.end(), std::move(record));
    return true;
}

template <class State>
bool loadState(const std::string& root, State& state, const std::string& name)
{
    state = State();
    State loaded;
    if (!Storage::Load(root, loaded, name)) return false;
    state = loaded;
    return true;
}

} // namespace

AccountToken Storage::ReadApiToken(const boost::property_tree::ptree& tree)
{
    AccountToken token;
    token.accessToken = openCredential(tree, kAccessKey);
    token.type = kindText(tree.get<std::string>(kTypeKey, ""));
    token.refreshToken = openCredential(tree, kRefreshKey);
    try {
        token.expiryNanoseconds = boost::lexical_cast<int64_t>(tree.get<std::string>(kExpiryKey, "0"));
    } catch (const boost::bad_lexical_cast&) {
        token.expiryNanoseconds = 0;
    }
    return token;
}

void Storage::SaveApiToken(const AccountToken& token)
{
    if (auto tree =
            protectedTree(token.accessToken, token.type, token.refreshToken, std::to_string(token.expiryNanoseconds)))
        SaveTree(*tree, "account");
    UpdateLastUpdate();
}

AccountToken Storage::LoadApiToken()
{
    boost::property_tree::ptree tree;
    if (!LoadTree(tree, "account")) return AccountToken();
    const AccountToken token = ReadApiToken(tree);
    if (holdsPlainCredential(tree))
        if (auto sealed = protectedTree(token.accessToken, tree.get<std::string>(kTypeKey, ""), token.refreshToken,
                                        tree.get<std::string>(kExpiryKey, "")))
            SaveTree(*sealed, "account");
    return token;
}

AccountToken Storage::LoadProfileApiToken(const ProfileKey& key)
{
    if (!IsValidServerKey(key.server) || !IsValidProfileId(key.profile)) {
        LOG_ERROR("Refused the profile '" << key.server << "/" << key.profile << "': not a profile folder name");
        return AccountToken();
    }
    const std::string folder = key.Directory();
    boost::property_tree::ptree account;
    if (Load(folder, account, "account")) {
        const AccountToken token = ReadApiToken(account);
        if (holdsPlainCredential(account))
            if (auto sealed = protectedTree(token.accessToken, account.get<std::string>(kTypeKey, ""),
                                            token.refreshToken, account.get<std::string>(kExpiryKey, "")))
                Save(folder, *sealed, "account");
        return token;
    }

    boost::property_tree::ptree settings;
    if (!readLegacySettings(settings)) return AccountToken();
    const AccountToken token = ReadApiToken(settings);
    if (token.accessToken.empty()) return AccountToken();
    const auto moved =
        protectedTree(settings.get<std::string>(kAccessKey, ""), settings.get<std::string>(kTypeKey, ""),
                      settings.get<std::string>(kRefreshKey, ""), settings.get<std::string>(kExpiryKey, ""));
    if (moved && Save(folder, *moved, "account")) {
        Configuration::ConfigUpdate update;
        update.Erase(kAccessKey).Erase(kTypeKey).Erase(kRefreshKey).Erase(kExpiryKey);
    }
    return token;
}

void Storage::SaveUser(const UserInfo& user)
{
    UpdateLastUpdate();
    Save(profileFolder(), user, "user");
}

void Storage::SaveConfigFile(const boost::property_tree::ptree& tree) { SaveTree(tree, "config"); }
bool Storage::LoadConfigFile(boost::property_tree::ptree& tree) { return LoadTree(tree, "config"); }
void Storage::SaveAnalyticsConfig(const boost::property_tree::ptree& tree) { SaveTree(tree, "analytics_config"); }
bool Storage::LoadAnalyticsConfig(boost::property_tree::ptree& tree) { return LoadTree(tree, "analytics_config"); }

void Storage::UpdateOrganizations(const OrganizationMap& organizations)
{
    LOG_DEBUG("Update organization storage");
    saveAll(*this, organizations);
}
void Storage::UpdateProjects(const ProjectMap& projects)
{
    LOG_DEBUG("Update project storage");
    saveAll(*this, projects);
}
void Storage::UpdateTasks(const TaskMap& tasks) { saveAll(*this, tasks); }
void Storage::UpdateSites(const SiteMap& sites) { saveAll(*this, sites); }
void Storage::UpdateShiftPeriods(const ShiftPeriodMap& shifts) { saveAll(*this, shifts); }
void Storage::UpdateBreakPolicies(const BreakPolicies& policies) { saveAll(*this, policies); }
void Storage::UpdateProjectMRU(const ProjectMRU& projects)
{
    SaveList(std::list<unsigned int>(projects.begin(), projects.end()), "ProjectMRU");
}
void Storage::UpdateLimits(const LimitGroupMap& groups, const LimitPeriodMap& periods)
{
    saveAll(*this, groups);
    saveAll(*this, periods);
}
void Storage::UpdateRules(const Rules& rules) { Save(profileFolder(), rules, "Rules"); }
void Storage::SaveLocationState(const LocationControllerState& state)
{
    Save(profileFolder(), state, "LocationStateData");
}
void Storage::SaveAutoStartStopState(const AutoStartStopControllerPersistentState& state)
{
    Save(profileFolder(), state, "AutoStartStopStateData");
}
void Storage::SaveTrackedActivities(const std::list<TrackedActivity>& activities)
{
    SaveList(activities, "TrackedActivity");
}

bool Storage::LoadOrganizations(OrganizationMap& organizations) { return loadAll(*this, organizations); }
bool Storage::LoadProjects(ProjectMap& projects) { return loadAll(*this, projects); }
bool Storage::LoadTasks(TaskMap& tasks) { return loadAll(*this, tasks); }
bool Storage::LoadSites(SiteMap& sites) { return loadAll(*this, sites); }
bool Storage::LoadShiftPeriods(ShiftPeriodMap& shifts) { return loadAll(*this, shifts); }
bool Storage::LoadBreakPolicies(BreakPolicies& policies) { return loadAll(*this, policies); }

bool Storage::LoadProjectMRU(ProjectMRU& projects)
{
    projects.clear();
    std::list<unsigned int> ids;
    if (!LoadList(ids, "ProjectMRU")) return false;
    ProjectMRU rebuilt;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) rebuilt.add(*it);
    projects = rebuilt;
    return true;
}

bool Storage::LoadLimits(LimitGroupMap& groups, LimitPeriodMap& periods)
{
    groups.clear();
    periods.clear();
    std::list<LimitGroup> groupList;
    std::list<LimitPeriod> periodList;
    if (!LoadList(groupList, IO<LimitGroup>::Name()) || !LoadList(periodList, IO<LimitPeriod>::Name())) return false;
    for (LimitGroup& group : groupList) groups.insert(groups.end(), std::move(group));
    for (LimitPeriod& period : periodList) periods.insert(periods.end(), std::move(period));
    return true;
}

bool Storage::LoadRules(Rules& rules)
{
    rules = Rules();
    return Load(profileFolder(), rules, "Rules");
}
bool Storage::LoadLocationState(LocationControllerState& state)
{
    return loadState(profileFolder(), state, "LocationStateData");
}
bool Storage::LoadAutoStartStopState(AutoStartStopControllerPersistentState& state)
{
    return loadState(profileFolder(), state, "AutoStartStopStateData");
}
bool Storage::LoadTrackedActivities(std::list<TrackedActivity>& activities)
{
    return LoadList(activities, "TrackedActivity");
}

} // namespace Kestrion
