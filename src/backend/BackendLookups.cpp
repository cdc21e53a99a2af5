// Copies of the cached account data, each taken under the state lock. An unknown id gives the empty record.
#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"

#include "core/Notifications.h"
#include "model/BreakPolicy.h"
#include "model/ControllerStates.h"
#include "model/Integration.h"
#include "model/LimitInfo.h"
#include "model/Organization.h"
#include "model/Project.h"
#include "model/Task.h"
#include "server/ApiToken.h"
#include "server/Server.h"
#include "storage/Storage.h"

#include <algorithm>

namespace Kestrion {

using StateGuard = LockGuard<RankedMutex<boost::recursive_mutex>>;

void BackendPrivate::updateAccountData(const std::function<void(AccountData&)>& change)
{
    StateGuard lock(stateLock_);
    change(*account_);
}

Project BackendPrivate::GetProject(unsigned int projectId)
{
    StateGuard lock(stateLock_);
    const auto& byId = account_->projects.get<ProjectIndex::ById>();
    const auto it = byId.find(projectId);
    return it == byId.end() ? Project() : *it;
}

Organization BackendPrivate::GetOrganization(unsigned int organizationId)
{
    StateGuard lock(stateLock_);
    const auto& byId = account_->organizations.get<OrganizationIndex::ById>();
    const auto it = byId.find(organizationId);
    return it == byId.end() ? Organization() : *it;
}

Task BackendPrivate::GetTask(unsigned int taskId)
{
    StateGuard lock(stateLock_);
    const auto& byId = account_->tasks.get<TaskIndex::ById>();
    const auto it = byId.find(taskId);
    return it == byId.end() ? Task() : *it;
}

BreakPolicy BackendPrivate::GetBreakPolicy(unsigned int breakId)
{
    StateGuard lock(stateLock_);
    const auto& policies = account_->breakPolicies;
    const auto it = std::find_if(policies.begin(), policies.end(),
                                 [breakId](const BreakPolicy& p) { return p.break_id == breakId; });
    return it == policies.end() ? BreakPolicy() : *it;
}

OrganizationMap BackendPrivate::GetOrganizations()
{
    StateGuard lock(stateLock_);
    return account_->organizations;
}

const ProjectMap BackendPrivate::GetProjects()
{
    StateGuard lock(stateLock_);
    return account_->projects;
}

const TaskMap BackendPrivate::GetTasks()
{
    StateGuard lock(stateLock_);
    return account_->tasks;
}

SiteMap BackendPrivate::GetSites()
{
    StateGuard lock(stateLock_);
    return account_->sites;
}

BreakPolicies BackendPrivate::GetBreakPolicies()
{
    StateGuard lock(stateLock_);
    return account_->breakPolicies;
}

mru_list<unsigned int, 5> BackendPrivate::GetProjectMRU()
{
    StateGuard lock(stateLock_);
    return account_->recentProjects;
}

UserInfo BackendPrivate::GetUserInfo()
{
    StateGuard lock(stateLock_);
    return account_->user;
}

bool BackendPrivate::IsLoggedIn()
{
    StateGuard lock(stateLock_);
    return account_->user.user_id != UserInfo().user_id;
}

bool BackendPrivate::GetUserInfoState()
{
    StateGuard lock(stateLock_);
    return account_->userState;
}

bool BackendPrivate::IsAwaitingConfirmation()
{
    StateGuard lock(stateLock_);
    return !account_->confirmationToken.empty();
}

bool BackendPrivate::IsPrimaryDevice()
{
    StateGuard lock(stateLock_);
    return account_->primaryDevice;
}

bool BackendPrivate::HasFeature(const std::string& name)
{
    StateGuard lock(stateLock_);
    return std::find(clientFeatures_.begin(), clientFeatures_.end(), name) != clientFeatures_.end();
}

bool BackendPrivate::AlwaysTrue() { return true; }

bool BackendPrivate::IsAuthorized()
{
    const int32_t status = clientStatus_.load();
    return status == 0 || status == 1;
}

ApiToken BackendPrivate::GetApiToken() { return Server::Instance().apiToken(); }

std::string BackendPrivate::GetDataFilePath(const std::string& name) { return storage_.ServerQualifiedName(name); }

Project BackendPrivate::GetBreakProject(unsigned int breakId)
{
    const BreakPolicy policy = GetBreakPolicy(breakId);
    if (policy.break_id == 0) return Project();
    return GetProject(policy.break_project_id);
}

Project BackendPrivate::GetLastProject()
{
    unsigned int fallback = 0;
    {
        StateGuard lock(stateLock_);
        if (!account_->recentProjects.empty()) fallback = account_->recentProjects.front();
    }
    return GetProject(storage_.GetState<unsigned int>("last_project", fallback));
}

Task BackendPrivate::GetLastTask() { return GetTask(storage_.GetState<unsigned int>("last_task", 0)); }

std::string BackendPrivate::GetRemotePlatformName()
{
    StateGuard lock(stateLock_);
    return account_->remoteTracking.platformName();
}

void BackendPrivate::AddProjectToMRU(const Project& project)
{
    if (project.empty()) return;
    ProjectMRU copy;
    {
        StateGuard lock(stateLock_);
        ProjectMRU& recent = account_->recentProjects;
        if (!recent.empty() && recent.front() == project.id) return;
        recent.add(project.id);
        storage_.UpdateProjectMRU(recent);
        copy = recent;
    }
    // Delivered after the state lock is released.
    ProjectMRUChanged.notify(static_cast<const mru_list<unsigned int, 5>&>(copy));
}

} // namespace Kestrion
