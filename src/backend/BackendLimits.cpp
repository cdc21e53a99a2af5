// Limit accounting: the running totals of tracked time per project, paid break policy and limit period, and the
// limit information that the tracker enforces. Figures change only under the state lock; the tracker is told
// after the lock is released.
#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "backend/ListWriter.h"

#include "core/Clock.h"
#include "core/Log.h"
#include "core/TimeUtil.h"
#include "model/ActivityData.h"
#include "model/BreakInfo.h"
#include "model/BreakPolicy.h"
#include "model/LimitInfo.h"
#include "model/Project.h"
#include "model/RemoteTrackingTimes.h"
#include "settings/Configuration.h"
#include "storage/Storage.h"
#include "tracker/ActivityTracker.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/optional.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace Kestrion {

using boost::posix_time::not_a_date_time;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using StateGuard = LockGuard<RankedMutex<boost::recursive_mutex>>;

namespace {

const time_duration kZero(0, 0, 0);

// The report interval in seconds; a setting under a minute cannot form slots and gives the built-in 600 s.
int reportInterval()
{
    const int interval = Configuration::Get<int>("activity.report_interval", 0);
    return interval >= 60 ? interval : 600;
}

// Earliest of the point and the time; a point not yet set takes the time.
void takeEarlier(ptime& point, const ptime& time)
{
    if (point.is_not_a_date_time() || time < point) point = time;
}

// Subtracts a rejected amount when both figures hold it (an amount equal to a figure empties it).
bool subtractRejected(time_duration& figure, time_duration& stored, bool alsoStored, const time_duration& amount)
{
    if (amount > figure || amount > stored) return false;
    figure -= amount;
    if (alsoStored) stored -= amount;
    return true;
}

} // namespace

void BackendPrivate::noteCountedUntil(const ptime& end)
{
    bool saved = true;
    {
        // Under the state lock: the mark only moves on, whichever thread records.
        StateGuard lock(stateLock_);
        const std::string text = storage_.GetState<std::string>(CountedUntilStateKey, "");
        const ptime known = text.empty() ? ptime(not_a_date_time) : Utility::ParseRFC3339(text);
        if (!known.is_special() && known >= end) return;
        saved = storage_.SetStateKept(CountedUntilStateKey, Utility::FormatRFC3339(end, true));
    }
    if (!saved) LOG_ERROR("The end of the counted time is not saved yet");
}

void BackendPrivate::ApplyActivity(const ActivityData& activity, OperationStatus status)
{
    applyWorkBreakActivity(activity, status); // the work-break bookkeeping counts every block first
    // Unpaid break time touches no total and no limit.
    if (activity.break_id != 0 && !activity.break_paid) return;

    const ptime slot = Utility::FloorToInterval(activity.start, reportInterval());
    const time_duration amount = seconds(activity.reading.tracked);
    if (status == OperationStatus::Recorded) noteCountedUntil(activity.start + amount);
    const ptime now = Clock::Now();
    const bool today = slot >= Utility::StartOfLocalDay(now);
    const int op = static_cast<int>(status);
    // Asked before the state lock: the tracker is never called under it.
    const Project current = GetCurrentProject();
    const BreakInfo currentBreak = GetCurrentBreakInfo();

    uint64_t organization = 0;
    bool projectFound = false;
    boost::optional<Project> changedProject;
    boost::optional<BreakPolicy> changedPolicy;
    std::vector<std::string> changedPeriods;
    ListCopies saved;
    {
        StateGuard lock(stateLock_);
        auto& projects = account_->projects.get<ProjectIndex::ById>();
        const auto found = projects.find(activity.project_id);
        if (found == projects.end()) {
            LOG_DEBUG("No backing project found");
        } else {
            Project project = *found;
            projectFound = true;
            organization = project.metadata.organization_id;
            LOG_DEBUG("Applying activity. Proj: " << project.name << " Start: " << activity.start << " Amount: "
                                                  << amount << " Op: " << op << " Total: " << project.total_tracked
                                                  << " Server: " << project.server_tracked << " Cached: "
                                                  << storedTotal_);
            const time_duration before = project.total_tracked;
            if (today) {
                switch (status) {
                case OperationStatus::Recorded:
                    project.total_tracked += amount;
                    storedTotal_ += amount;
                    break;
                case OperationStatus::Accepted:
                    project.server_tracked += amount;
                    break;
                case OperationStatus::Rejected:
                    if (!subtractRejected(project.total_tracked, storedTotal_, true, amount))
                        LOG_DEBUG("Couldn't apply activity to a project.");
                    break;
                }
                projects.modify(found, [&](Project& p) {
                    p.total_tracked = project.total_tracked;
                    p.server_tracked = project.server_tracked;
                });
                if (status == OperationStatus::Accepted) saved.projects = account_->projects;
            }
            LOG_DEBUG("Applied activity. Total: " << project.total_tracked << " Server: " << project.server_tracked
                                                  << " Cached: " << storedTotal_);
            if (project.total_tracked != before) changedProject = project;
        }

        BreakPolicies& policies = account_->breakPolicies;
        const auto policy = activity.break_id == 0
            ? policies.end()
            : std::find_if(policies.begin(), policies.end(),
                           [&](const BreakPolicy& p) { return p.break_id == activity.break_id; });
        if (policy != policies.end()) {
            BreakPolicy copy = *policy;
            organization = copy.organization_id;
            LOG_DEBUG("Applying break. Policy: " << copy.name << " Start: " << activity.start << " Amount: " << amount
                                                 << " Op: " << op << " Total: " << copy.totalBreakTime()
                                                 << " Server: " << copy.serverBreakTime() << " Paid: " << copy.paid);
            const time_duration before = copy.totalBreakTime();
            if (today) {
                time_duration total = before;
                switch (status) {
                case OperationStatus::Recorded:
                    total += amount;
                    if (!projectFound) storedTotal_ += amount;
                    break;
                case OperationStatus::Accepted:
                    copy.setServerBreakTime(copy.serverBreakTime() + amount);
                    break;
                case OperationStatus::Rejected:
                    if (!subtractRejected(total, storedTotal_, !projectFound, amount))
                        LOG_DEBUG("Couldn't apply activity to a break policy.");
                    break;
                }
                copy.setTotalBreakTime(total);
                *policy = copy;
                if (status == OperationStatus::Accepted) saved.breakPolicies = policies;
            }
            LOG_DEBUG("Applied activity. Total: " << copy.totalBreakTime() << " Server: " << copy.serverBreakTime());
            if (copy.totalBreakTime() != before && currentBreak.break_id == copy.break_id) changedPolicy = copy;
        }

        auto& periods = account_->limitPeriods.get<LimitPeriodIndex::ByOrganization>();
        bool saveLimits = false;
        for (auto [it, end] = periods.equal_range(organization); it != end; ++it) {
            if (!(it->start_time <= slot && slot < it->stop_time) || it->allowed == kZero) continue;
            LimitPeriod period = *it;
            switch (status) {
            case OperationStatus::Recorded:
                period.used += amount;
                break;
            case OperationStatus::Accepted:
                period.server_used += amount;
                saveLimits = true;
                break;
            case OperationStatus::Rejected:
                period.used = seconds(std::max<long>(0, period.used.total_seconds() - amount.total_seconds()));
                break;
            }
            if (period.used != it->used) changedPeriods.push_back(period.period_id);
            periods.replace(it, period); // the organization key is unchanged: the walk goes on
        }
        if (saveLimits) saved.limits = std::make_pair(account_->limitGroups, account_->limitPeriods);
        saved.sequence = listWriter_->nextSequence();
    }
    // Written without the state lock: lookups go on meanwhile.
    listWriter_->write(saved);

    if (changedProject) {
        if (changedProject->id == current.id && !current.empty())
            tracker_.updateActiveProject(*changedProject);
        else
            notifyProjectsChanged();
    }
    if (changedPolicy) tracker_.updateBreakInfo(*changedPolicy);
    if (!changedPeriods.empty()) {
        const LimitInfo shown = tracker_.getLimitInfo(Clock::NowSeconds());
        for (const std::string& id : changedPeriods) {
            if (!shown.containsPeriod(id)) continue;
            tracker_.updateLimitInfo(GetLimitInfo(GetCurrentProject(), Clock::Now()));
            break;
        }
    }
}

LimitInfo BackendPrivate::GetLimitInfo(const Project& project, const ptime& at)
{
    LimitInfo info;
    const uint64_t organization = project.metadata.organization_id;
    if (organization == 0 || at.is_special()) return info;
    const int interval = reportInterval();
    const ptime slotStart = Utility::FloorToInterval(at, interval);
    const ptime slotEnd = slotStart + seconds(interval);

    StateGuard lock(stateLock_);
    const auto& periodsByGroup = account_->limitPeriods.get<LimitPeriodIndex::ByGroup>();
    const auto& groups = account_->limitGroups.get<LimitGroupIndex::ByOrganization>();
    for (auto [group, groupsEnd] = groups.equal_range(organization); group != groupsEnd; ++group) {
        if (group->restrict_when) {
            // The last window group of the organization decides.
            info.kind = LimitInfo::kindFromType(group->type);
            info.windowPeriod = LimitPeriod();
        }
        for (auto [period, end] = periodsByGroup.equal_range(group->group_id); period != end; ++period) {
            if (period->start_time.is_special() || period->stop_time.is_special()) continue;
            if (period->start_time >= slotEnd) {
                if (group->restrict_when) takeEarlier(info.nextWindowStart, period->start_time);
                if (group->restrict_duration) takeEarlier(info.nextLimitStart, period->start_time);
                continue;
            }
            if (period->stop_time <= slotStart) continue;
            if (group->restrict_duration && slotStart >= period->start_time) {
                if (group->type == LimitGroup::Weekly)
                    info.weeklyPeriod = *period;
                else if (group->type == LimitGroup::Daily)
                    info.dailyPeriod = *period;
            }
            if (group->restrict_when) {
                if (!info.windowPeriod.isSet()) {
                    info.windowPeriod = *period;
                } else {
                    info.windowPeriod.start_time = std::min(info.windowPeriod.start_time, period->start_time);
                    info.windowPeriod.stop_time = std::max(info.windowPeriod.stop_time, period->stop_time);
                }
            }
        }
    }
    return info;
}

void BackendPrivate::UpdateCurrentLimits(const ptime& at)
{
    tracker_.updateLimitInfo(GetLimitInfo(GetCurrentProject(), at));
}

void BackendPrivate::refreshLimits()
{
    StateGuard lock(stateLock_);
    recalculateLimits(account_->projects, account_->limitPeriods, account_->breakPolicies);
}

void BackendPrivate::recalculateLimits(ProjectMap& projects, LimitPeriodMap& periods, BreakPolicies& policies)
{
    const ptime now = Clock::Now();
    const ptime today = Utility::StartOfLocalDay(now);
    const ptime open(not_a_date_time);
    time_duration total = kZero;
    // Rebuilt rather than modified in place: the totals are no key, and every project changes.
    ProjectMap rebuilt;
    rebuilt.folderPlaceholders = projects.folderPlaceholders;
    for (Project project : projects) {
        project.total_tracked =
            project.server_tracked + storage_.PendingActivityTime(static_cast<int>(project.id), today, open);
        total += project.total_tracked;
        rebuilt.insert(std::move(project));
    }
    projects.swap(rebuilt);
    const auto& byId = projects.get<ProjectIndex::ById>();
    for (BreakPolicy& policy : policies) {
        const time_duration breakTotal = policy.paid
            ? policy.serverBreakTime() +
                storage_.PendingActivityTime(static_cast<int>(policy.break_project_id), today, open)
            : kZero;
        policy.setTotalBreakTime(breakTotal);
        if (byId.find(policy.break_project_id) == byId.end()) total += breakTotal;
    }
    for (auto it = periods.begin(); it != periods.end(); ++it) {
        if (!(it->start_time <= now && now < it->stop_time) || it->allowed == kZero) continue;
        const time_duration used = getLimitDuration(*it, projects, policies);
        periods.modify(it, [&](LimitPeriod& p) { p.used = used; });
    }
    StateGuard lock(stateLock_);
    storedTotal_ = total;
}

time_duration BackendPrivate::getLimitDuration(const LimitPeriod& period, const ProjectMap& projects,
                                               const BreakPolicies& policies)
{
    const uint64_t organization = period.group_organization_id;
    time_duration local = kZero;
    for (const Project& project : projects) {
        if (project.metadata.organization_id != organization) continue;
        local += storage_.PendingActivityTime(static_cast<int>(project.id), period.start_time, period.stop_time);
    }
    const auto& byId = projects.get<ProjectIndex::ById>();
    for (const BreakPolicy& policy : policies) {
        if (policy.organization_id != organization || byId.find(policy.break_project_id) != byId.end()) continue;
        local += storage_.PendingActivityTime(static_cast<int>(policy.break_project_id), period.start_time,
                                              period.stop_time);
    }
    LOG_DEBUG("Limit Period Server: " << period.server_used << " Local: " << local << " Total: " << period.used);
    return period.server_used + local;
}

void BackendPrivate::assignLimitPeriodOrganizations(const LimitGroupMap& groups, LimitPeriodMap& periods)
{
    auto& byGroup = periods.get<LimitPeriodIndex::ByGroup>();
    for (const LimitGroup& group : groups) {
        for (auto [it, end] = byGroup.equal_range(group.group_id); it != end; ++it)
            byGroup.modify(it, [&](LimitPeriod& p) { p.group_organization_id = group.organization_id; });
    }
}

} // namespace Kestrion
