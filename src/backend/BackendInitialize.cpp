// What every sign-in runs: the cached account data loaded from the store, the last selection restored, the
// background work of the signed-in session started, and the signed-in services once the tracker has settled.
#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notification.h"
#include "core/Notifications.h"
#include "model/ApplicationStatus.h"
#include "model/ControllerStates.h"
#include "model/Integration.h"
#include "model/LimitInfo.h"
#include "model/OrgStatus.h"
#include "model/Project.h"
#include "model/Task.h"
#include "platform/Platform.h"
#include "storage/SafeRead.h"
#include "storage/Storage.h"
#include "tracker/ActivityTracker.h"
#include "tracker/AutoStartStopController.h"
#include "tracker/LocationController.h"
#include "upload/NetworkUploader.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <functional>
#include <string>
#include <vector>

namespace Kestrion {

using boost::property_tree::ptree;
using StateGuard = LockGuard<RankedMutex<boost::recursive_mutex>>;

void BackendPrivate::Initialize()
{
    ApplicationStatusChanging.notify(ApplicationStatus::LoggedIn);

    // The first refresh of the session asks for the configuration at once.
    ptree config;
    if (storage_.LoadConfigFile(config)) {
        config.put("config.nextUpdate", "");
        storage_.SaveConfigFile(config);
    }
    IntegrationMap integrations;
    SafeRead("integrations", config, integrations);
    std::vector<std::string> features;
    std::vector<std::string> beta;
    SafeRead("config.features.core", config, features);
    SafeRead("config.features.beta", config, beta);
    features.insert(features.end(), beta.begin(), beta.end());

    OrganizationMap organizations;
    storage_.LoadOrganizations(organizations);
    ProjectMap projects;
    const bool projectsLoaded = storage_.LoadProjects(projects);
    projects.rebuildFolders(organizations);
    TaskMap tasks;
    storage_.LoadTasks(tasks);
    markPendingTaskCompletions(tasks);
    markPendingTaskDeletions(tasks);
    ProjectMRU recent;
    storage_.LoadProjectMRU(recent);
    LimitGroupMap groups;
    LimitPeriodMap periods;
    storage_.LoadLimits(groups, periods);
    assignLimitPeriodOrganizations(groups, periods);
    SiteMap sites;
    storage_.LoadSites(sites);
    Rules rules;
    storage_.LoadRules(rules);
    ShiftPeriodMap shifts;
    storage_.LoadShiftPeriods(shifts);
    bool primary = false;
    storage_.IsPrimaryDevice(primary);
    BreakPolicies policies;
    storage_.LoadBreakPolicies(policies);

    if (projectsLoaded) recalculateLimits(projects, periods, policies);

    {
        StateGuard lock(stateLock_);
        account_->organizations = organizations;
        account_->projects = projects;
        account_->tasks = tasks;
        account_->recentProjects = recent;
        account_->limitGroups = groups;
        account_->limitPeriods = periods;
        account_->sites = sites;
        account_->rules = rules;
        account_->shiftPeriods = shifts;
        account_->breakPolicies = policies;
        integrations_ = std::make_shared<const IntegrationMap>(std::move(integrations));
        clientFeatures_ = features;
    }

    notifyProjectsChanged();
    ConfigurationChanged.notify();
    // Without stored projects the recent ones name nothing that could be shown.
    const ProjectMRU shownRecent = projectsLoaded ? recent : ProjectMRU();
    ProjectMRUChanged.notify(static_cast<const mru_list<unsigned int, 5>&>(shownRecent));

    const Project lastProject = GetLastProject();
    const Task lastTask = GetLastTask();
    tracker_.setActiveProject(lastProject, GetLimitInfo(lastProject, Clock::Now()), lastTask, false);

    setPrimaryDevice(primary);

    location_.updateRules(rules);
    LocationControllerState locationState;
    storage_.LoadLocationState(locationState);
    location_.restoreState(locationState);
    location_.monitorSites(GetSites());
    AutoStartStopControllerPersistentState automationState;
    storage_.LoadAutoStartStopState(automationState);
    autoStartStop_.initialize(rules, shifts, automationState);

    connectPermissionSignals();
    queueFeatureStates();
    LOG_INFO("User logged in : " << GetUserInfo().email);
    resumeTracking(Clock::Now());
}

void BackendPrivate::scheduleStartupWork()
{
    if (!Platform::WasLastShutdownClean() && !Platform::Instance().IsDebuggerAttached()) {
        if (askUserForCrashNote()) {
            // The host may answer after the backend went: the note is then dropped.
            CrashNoteRequested.notify(std::function<bool(const std::string&)>(
                [this, life = lifetime_.token()](const std::string& note) {
                    const Lifetime::Visit visit = life.enter();
                    return visit && SendTerminatedErrorReport(note);
                }));
        } else {
            Schedule(boost::posix_time::seconds(3), [this] { SendTerminatedErrorReport(""); },
                     "Error Upload - Startup");
        }
    }
    uploader_.Start();
    if (!IsShuttingDown() && IsLoggedIn()) {
        WorkScheduler::Definition check(scheduler_);
        check.work([this] { clientCheckWork(); })
            .delay(boost::posix_time::seconds(0))
            .interval(boost::posix_time::hours(24))
            .name("Client Check");
        const WorkScheduler::Work started = check.start();
        if (started.valid()) loginWorkers_.add(started);
    }
    ScheduleLoginWorkNow([this] { autoRefresh(); }, "Initialize");
    ScheduleLoginWorkNow([this] { initializePrimaryDevice(); }, "Initialize Primary Device");
}

void BackendPrivate::startServices()
{
    // A resume answered after the user signed out starts nothing for nobody.
    const auto signIn = lockSignIn();
    if (!IsLoggedIn()) return;
    location_.start();
    autoStartStop_.start();
    ApplicationStatusChanged.notify(ApplicationStatus::LoggedIn);
    UserInfoChanged.notify(GetUserInfo());
    if (!GetUserInfoState()) OrganizationStatusChanged.notify(OrgStatus::NoOrganizations);
}

} // namespace Kestrion
