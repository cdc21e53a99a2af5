// The backend's work-break bookkeeping (the account's work sessions per organisation), the break queries of
// the host and the location controller that the tracking sessions reach.
#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"

#include "core/Clock.h"
#include "model/ActivityData.h"
#include "model/BreakPolicy.h"
#include "model/Organization.h"
#include "model/Project.h"
#include "storage/Storage.h"
#include "tracker/ActivityTracker.h"
#include "tracker/WorkBreakSession.h"

#include <boost/thread/locks.hpp>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::time_duration;

namespace {

using StateGuard = LockGuard<RankedMutex<boost::recursive_mutex>>;

// The account data as the bookkeeping sees it, through the backend's own lookups.
class BackendAccount : public WorkBreakAccount {
public:
    explicit BackendAccount(BackendPrivate& backend) : backend_(backend) {}

    time_duration workSessionGap(uint32_t organizationId) override
    {
        return backend_.GetOrganization(organizationId).metadata.work_session_gap;
    }
    uint32_t blockOrganization(const ActivityData& block) override
    {
        const Project project = backend_.GetProject(block.project_id);
        if (!project.empty()) return project.metadata.organization_id;
        return backend_.GetBreakPolicy(block.break_id).organization_id;
    }
    BreakPolicy breakPolicy(uint32_t breakId) override { return backend_.GetBreakPolicy(breakId); }
    BreakPolicies breakPolicies() override { return backend_.GetBreakPolicies(); }

private:
    BackendPrivate& backend_;
};

} // namespace

bool BackendPrivate::IsBreakAvailable(const BreakPolicy& policy, const ptime& at, const time_duration& worked)
{
    // An unknown policy is the empty one, whose break id means "no break": there is nothing to start.
    if (policy.break_id == 0) return false;
    BackendAccount account(*this);
    StateGuard lock(stateLock_);
    return WorkBreakSession::isAvailable(account_->workBreakSessions, policy, at, worked, account);
}

void BackendPrivate::RecordBreakTaken(const BreakPolicy& policy, const ptime& at)
{
    BackendAccount account(*this);
    StateGuard lock(stateLock_);
    WorkBreakSession::recordBreakTaken(account_->workBreakSessions, policy, at, account);
}

ptime BackendPrivate::GetBreakAvailability(unsigned int breakId)
{
    const BreakPolicy policy = GetBreakPolicy(breakId);
    const ptime now = Clock::NowSeconds();
    const time_duration current = tracker_.currentSessionDuration(now);
    BackendAccount account(*this);
    StateGuard lock(stateLock_);
    return WorkBreakSession::breakDueTime(account_->workBreakSessions, policy, now, current, account);
}

BreakPolicies BackendPrivate::GetWorkBreakState()
{
    if (!tracker_.isTracking()) return BreakPolicies();
    const ptime now = Clock::NowSeconds();
    const time_duration current = tracker_.currentSessionDuration(now);
    const uint32_t organizationId = tracker_.getActiveProject(now).metadata.organization_id;
    BackendAccount account(*this);
    StateGuard lock(stateLock_);
    return WorkBreakSession::availableBreaks(account_->workBreakSessions, organizationId, now, current, account);
}

void BackendPrivate::applyWorkBreakActivity(const ActivityData& data, OperationStatus status)
{
    BackendAccount account(*this);
    StateGuard lock(stateLock_);
    WorkBreakSession::applyActivity(account_->workBreakSessions, data, status, account);
}

void BackendPrivate::updateWorkBreakSession(const WorkBreakSession& session)
{
    BackendAccount account(*this);
    StateGuard lock(stateLock_);
    WorkBreakSession::update(account_->workBreakSessions, session, storage_.PendingActivities(), account);
}

LocationController* BackendPrivate::GetLocationController() { return &location_; }

} // namespace Kestrion
