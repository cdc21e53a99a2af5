// The delta feed: one fetch of the combined feed, applied to the cached account data under the state lock and
// saved there; the notifications and the calls into the tracking engine follow once the lock is released.
#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "backend/DeltaFeed.h"
#include "backend/DeltaUpdater.h"
#include "backend/ListWriter.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "model/NotificationSource.h"
#include "model/RemoteTrackingTimes.h"
#include "server/ReplyReaders.h"
#include "server/Server.h"
#include "storage/Storage.h"
#include "tracker/ActivityTracker.h"
#include "tracker/AutoStartStopController.h"
#include "tracker/LocationController.h"

#include <algorithm>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::property_tree::ptree;
using StateGuard = LockGuard<RankedMutex<boost::recursive_mutex>>;

namespace {

constexpr int kDefaultMinInterval = 60;
constexpr int kDefaultRefreshInterval = 300;

// The reply's members that are not feeds.
bool isFeed(const std::string& name) { return name != "config" && name != "tracking_state"; }

std::set<std::string> featureUnion(const OrganizationMap& organizations)
{
    std::set<std::string> features;
    for (const Organization& organization : organizations)
        features.insert(organization.metadata.features.begin(), organization.metadata.features.end());
    return features;
}

// Which feeds of one pass changed their container.
struct DeltaChanges {
    bool organizations = false;
    bool projects = false;
    bool tasks = false;
    bool limitGroups = false;
    bool limitPeriods = false;
    bool sites = false;
    bool rules = false;
    bool breakPolicies = false;
    bool workSessions = false;
    bool shiftPeriods = false;
    bool limitTimes = false;
    bool trackedTimes = false;
};

} // namespace

const std::vector<std::string>& deltaFullFeeds()
{
    static const std::vector<std::string> feeds{"limit_groups", "limit_periods", "sites", "rules", "tracking_state"};
    return feeds;
}

void checkDeltaBounds(const ptree& reply)
{
    checkEntries(reply, "the delta reply");
    for (const auto& member : reply)
        if (isFeed(member.first)) checkEntries(member.second, member.first.c_str());
}

void LogDelta(const ptree& reply)
{
    if (!Log::IsEnabled(Log::DEBUG)) return;
    std::ostringstream lines;
    for (const auto& member : reply) {
        if (!isFeed(member.first)) continue;
        int updates = 0, removes = 0, clears = 0, unknowns = 0;
        for (const auto& item : member.second) {
            const std::string action = deltaAction(item.second);
            if (action == "clear")
                ++clears;
            else if (action == "remove")
                ++removes;
            else if (action == "update")
                ++updates;
            else
                ++unknowns;
        }
        lines << "  > feed: " << member.first << " =>"
              << " updates: " << updates << " removes: " << removes;
        if (clears != 0) lines << " clears: " << clears;
        if (unknowns != 0) lines << " unknowns: " << unknowns;
        lines << "\n";
    }
    LOG_DEBUG("\nDelta feed: \n" << lines.str());
}

bool BackendPrivate::fetchDelta(bool force)
{
    const ptime now = Clock::NowSeconds();
    {
        StateGuard lock(stateLock_);
        const ptime next = account_->nextDelta;
        if (!force && !next.is_special() && next >= now) return false;
    }
    const ptime since = Utility::StartOfLocalDay(Clock::NowSeconds());
    LOG_DEBUG("Refresh delta feed as of : " << Utility::FormatTime(since, "%Y-%m-%d %H:%M:%SZ"));

    Server& server = Server::Instance();
    std::string tag = server.etag(Server::CombinedEtag);
    ptree reply;
    try {
        reply = server.GetCombined(since, force, deltaFullFeeds(), tag);
    } catch (const Exception::NotModifiedError&) {
        LOG_INFO("No detla updates available");
        return false;
    }
    LogDelta(reply);

    static const ptree none;
    const ptree& config = reply.get_child("config", none);
    const int minInterval = config.get_optional<int>("min_interval").value_or(kDefaultMinInterval);
    int interval = config.get_optional<int>("interval").value_or(kDefaultRefreshInterval);
    // The automatic refresh divides by it.
    if (interval <= 0) interval = kDefaultRefreshInterval;
    updateAccountData([&](AccountData& account) {
        account.nextDelta = now + seconds(minInterval);
        account.refreshInterval = interval;
    });

    applyDelta(reply);
    // Only now: a pass that failed half-way is asked for again with the tag it was asked with.
    server.setEtag(Server::CombinedEtag, tag);
    return true;
}

void BackendPrivate::applyDelta(const ptree& reply)
{
    checkDeltaBounds(reply);

    // The other client's tracking: each object is one whole state, so a member null or absent is unset (a null
    // project: that client does not track), never the value of an earlier state.
    if (const auto remote = reply.get_child_optional("tracking_state")) {
        boost::optional<RemoteTrackingState> state;
        try {
            RemoteTrackingState read;
            DeltaArchive archive(*remote);
            readDelta(archive, read);
            if (read.isTracking() && !hasPlausibleTimes(read, Clock::Now())) {
                LOG_ERROR("Malformed tracking state of the delta feed skipped: started at "
                          << Utility::FormatRFC3339(read.started_at, false) << ", last stop "
                          << Utility::FormatRFC3339(read.last_stops_at, false));
            } else {
                StateGuard lock(stateLock_);
                account_->remoteTracking = read;
                state = read;
            }
        } catch (const boost::property_tree::ptree_error& e) {
            LOG_ERROR_EX(e, "Malformed tracking state of the delta feed skipped");
        } catch (const boost::archive::archive_exception& e) {
            LOG_ERROR_EX(e, "Malformed tracking state of the delta feed skipped");
        }
        if (state) applyRemoteTrackingState(*state);
    }

    DeltaChanges changed;
    bool featuresChanged = false;
    SiteMap sites;
    Rules rules;
    ShiftPeriodMap shiftPeriods;
    std::set<uint32_t> breakIds;
    ListCopies saved;
    {
        StateGuard lock(stateLock_);
        AccountData& a = *account_;
        const std::set<std::string> featuresBefore = featureUnion(a.organizations);

        OrganizationContext organizationContext(a.projects, a.breakPolicies);
        ProjectContext projectContext(a.organizations, a.trackedTimes);
        NoContext noContext;
        LimitPeriodContext limitPeriodContext(a.limitGroups, a.limitTimes);
        RuleContext ruleContext(a.projects, a.sites);
        BreakPolicyContext breakPolicyContext(a.organizations, a.projects, a.trackedTimes, a.breakPolicies);
        LimitTimeContext limitTimeContext(a.limitPeriods);
        TrackedTimeContext trackedTimeContext(a.projects, a.breakPolicies);

        changed.organizations =
            DeltaApplier::apply<Organization>(reply, "organizations", a.organizations, organizationContext);
        changed.projects = DeltaApplier::apply<Project>(reply, "projects", a.projects, projectContext);
        changed.tasks = DeltaApplier::apply<Task>(reply, "tasks", a.tasks, noContext);
        changed.limitGroups = DeltaApplier::apply<LimitGroup>(reply, "limit_groups", a.limitGroups, noContext);
        changed.limitPeriods =
            DeltaApplier::apply<LimitPeriod>(reply, "limit_periods", a.limitPeriods, limitPeriodContext);
        changed.sites = DeltaApplier::apply<Site>(reply, "sites", a.sites, noContext);
        changed.rules = DeltaApplier::apply<Rules>(reply, "rules", a.rules, ruleContext);
        changed.breakPolicies =
            DeltaApplier::apply<BreakPolicy>(reply, "work_break_policies", a.breakPolicies, breakPolicyContext);
        WorkBreakSessions sessions; // this pass's own list
        changed.workSessions = DeltaApplier::apply<WorkBreakSession>(reply, "work_sessions", sessions, noContext);
        changed.shiftPeriods = DeltaApplier::apply<ShiftPeriod>(reply, "shift_periods", a.shiftPeriods, noContext);
        changed.limitTimes = DeltaApplier::apply<LimitTime>(reply, "limit_times", a.limitTimes, limitTimeContext);
        changed.trackedTimes =
            DeltaApplier::apply<TrackedTime>(reply, "tracked_times", a.trackedTimes, trackedTimeContext);

        if (changed.organizations) featuresChanged = featureUnion(a.organizations) != featuresBefore;
        if (changed.tasks) {
            markPendingTaskCompletions(a.tasks);
            markPendingTaskDeletions(a.tasks);
        }
        if (changed.projects || changed.limitGroups || changed.limitPeriods || changed.limitTimes ||
            changed.trackedTimes || changed.breakPolicies)
            recalculateLimits(a.projects, a.limitPeriods, a.breakPolicies);
        if (changed.organizations || changed.rules)
            updateOrganizationLocationFeatures(a.organizations, a.projects, a.rules);

        // Copies for the store, written once the lock is released.
        saved.sequence = listWriter_->nextSequence();
        if (changed.organizations) saved.organizations = a.organizations;
        if (changed.projects || changed.organizations || changed.breakPolicies) saved.projects = a.projects;
        if (changed.tasks) saved.tasks = a.tasks;
        if (changed.limitGroups || changed.limitPeriods) saved.limits = std::make_pair(a.limitGroups, a.limitPeriods);
        if (changed.sites) saved.sites = a.sites;
        if (changed.rules) saved.rules = a.rules;
        if (changed.shiftPeriods) saved.shiftPeriods = a.shiftPeriods;
        if (changed.breakPolicies) saved.breakPolicies = a.breakPolicies;

        if (changed.workSessions)
            for (const WorkBreakSession& session : sessions) updateWorkBreakSession(session);

        // Copies for the calls that follow the lock.
        if (changed.sites) sites = a.sites;
        if (changed.rules || changed.shiftPeriods) {
            rules = a.rules;
            shiftPeriods = a.shiftPeriods;
        }
        for (const BreakPolicy& policy : a.breakPolicies) breakIds.insert(policy.break_id);
    }

    // The files are written without the state lock: lookups go on meanwhile.
    listWriter_->write(saved);

    if (featuresChanged) ConfigurationChanged.notify();

    if (changed.projects || changed.trackedTimes || changed.organizations || changed.breakPolicies) {
        refreshCurrentProject();
        ProjectMRU recent;
        bool removed = false;
        {
            StateGuard lock(stateLock_);
            account_->projects.rebuildFolders(account_->organizations);
            const auto& byId = account_->projects.get<ProjectIndex::ById>();
            const std::vector<unsigned int> ids(account_->recentProjects.begin(), account_->recentProjects.end());
            for (const unsigned int id : ids) {
                if (byId.find(id) != byId.end()) continue;
                LOG_DEBUG("Project removed from MRU : " << id);
                account_->recentProjects.remove(id);
                removed = true;
            }
            if (removed) storage_.UpdateProjectMRU(account_->recentProjects);
            recent = account_->recentProjects;
        }
        if (removed) ProjectMRUChanged.notify(static_cast<const mru_list<unsigned int, 5>&>(recent));
        notifyProjectsChanged();
    }

    if (changed.tasks) {
        tasksUpdated();
        notifyTaskList();
    }

    if (changed.breakPolicies) {
        const BreakInfo running = GetCurrentBreakInfo();
        if (running != BreakInfo() && breakIds.count(running.break_id) == 0) {
            LOG_INFO("Current break policy is longer valid. Ending break.");
            tracker_.StopTracking(NotificationSource::CONFIGURATION, Clock::Now());
        }
    }
    if (changed.sites) location_.monitorSites(sites);
    if (changed.rules) location_.updateRules(rules);
    if (changed.rules || changed.shiftPeriods) autoStartStop_.updateRules(rules, shiftPeriods);
    if (changed.limitGroups || changed.limitPeriods || changed.limitTimes) {
        const Project current = GetCurrentProject();
        if (!current.empty()) tracker_.updateLimitInfo(GetLimitInfo(current, Clock::Now()));
    }
}

void BackendPrivate::refreshCurrentProject()
{
    const Project current = GetCurrentProject();
    if (current.empty()) return;
    const Project refreshed = GetProject(current.id);
    tracker_.updateActiveProject(refreshed);
}

void BackendPrivate::tasksUpdated()
{
    const Task current = GetCurrentTask();
    if (current.empty()) return;
    const Task cached = GetTask(current.id);
    const bool valid = !cached.empty() && cached.status() == Task::Status::Active;
    const Project project = GetCurrentProject();
    if (valid && cached.project == project.id) {
        tracker_.updateActiveTask(cached);
        return;
    }
    if (tracker_.isTracking()) {
        if (valid)
            LOG_INFO("Current tracked task has moved to a different project.");
        else
            LOG_INFO("Current tracked task is no longer valid. No longer tracking task.");
        tracker_.StopTracking(NotificationSource::CONFIGURATION, Clock::Now());
    }
    tracker_.setActiveProject(project, GetCurrentLimitInfo(), Task(), false);
}

} // namespace Kestrion
