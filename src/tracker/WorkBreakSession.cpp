#include "tracker/WorkBreakSession.h"

#include "core/Clock.h"
#include "model/ActivityData.h"
#include "model/OperationStatus.h"

#include <algorithm>

namespace Kestrion {

using boost::posix_time::min_date_time;
using boost::posix_time::not_a_date_time;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

const ptime WorkBreakSession::AvailableNow{min_date_time};

namespace {

// later - earlier >= gap, for a pause longer than zero (a gap of 0, the setting absent, ends a session only
// after a pause); `unknown` when either time is special.
bool pausedAtLeast(const ptime& later, const ptime& earlier, const time_duration& gap, bool unknown)
{
    if (later.is_special() || earlier.is_special()) return unknown;
    const time_duration pause = later - earlier;
    return pause > seconds(0) && pause >= gap;
}

// The block arithmetic of a policy on a work time, in whole seconds.
struct Blocks {
    int64_t count; // completed blocks
    int64_t inBlock; // seconds of work in the current block
    int64_t earned; // index of the latest block that reached the requirement; -1 before the first did

    Blocks(const time_duration& work, const BreakPolicy& policy)
    {
        const int64_t w = work.total_seconds();
        const int64_t length = policy.restriction.restriction_block_duration.total_seconds();
        const int64_t required = policy.restriction.restriction_earn_req_per_block.total_seconds();
        count = length > 0 ? w / length : 0;
        inBlock = w - count * length;
        earned = count - (inBlock < required ? 1 : 0);
    }
};

bool firstBlockOfBreak(const ActivityData& block, const ptime& lastActivity)
{
    return block.break_id != 0 && block.start == block.break_start &&
        (lastActivity.is_special() || block.break_start >= lastActivity);
}

// The block's break policy; an unknown one still stands for its id under the block's organisation.
BreakPolicy blockPolicy(const ActivityData& block, uint32_t organizationId, WorkBreakAccount& account)
{
    BreakPolicy policy = account.breakPolicy(block.break_id);
    if (policy.break_id == 0) {
        policy.break_id = block.break_id;
        policy.organization_id = organizationId;
    }
    return policy;
}

} // namespace

WorkBreakSession* WorkBreakSessions::find(uint32_t organizationId)
{
    const auto it = std::find_if(begin(), end(), [organizationId](const WorkBreakSession& s) {
        return s.organization_id == organizationId;
    });
    return it == end() ? nullptr : &*it;
}

const WorkBreakSession* WorkBreakSessions::find(uint32_t organizationId) const
{
    return const_cast<WorkBreakSessions*>(this)->find(organizationId);
}

WorkBreakSession& WorkBreakSession::sessionFor(WorkBreakSessions& sessions, uint32_t organizationId, const ptime& t,
                                               WorkBreakAccount& account)
{
    WorkBreakSession* record = sessions.find(organizationId);
    if (!record) {
        record = &sessions.emplace_back();
    } else if (pausedAtLeast(t, record->last_activity, account.workSessionGap(organizationId), true)) {
        *record = WorkBreakSession();
    } else {
        return *record;
    }
    record->organization_id = organizationId;
    record->starts_at = record->last_activity = t;
    return *record;
}

ptime WorkBreakSession::breakDueTime(const WorkBreakSessions& sessions, const BreakPolicy& policy, const ptime& at,
                                     const time_duration& unrecorded, WorkBreakAccount& account)
{
    const auto type = static_cast<BreakRestriction>(policy.restriction.restriction_type);
    if (type == BreakRestriction::None) return AvailableNow;
    const ptime now = at.is_special() ? Clock::NowSeconds() : at;
    // The last recorded block may end a moment after a now cut to whole seconds.
    const time_duration current = unrecorded.is_special() ? seconds(0) : std::max(unrecorded, time_duration(seconds(0)));
    const ptime sessionStart = now - current;

    WorkBreakSession session;
    const WorkBreakSession* cached = sessions.find(policy.organization_id);
    if (cached &&
        !pausedAtLeast(sessionStart, cached->last_activity, account.workSessionGap(policy.organization_id), true)) {
        session = *cached;
    } else {
        session.organization_id = policy.organization_id;
        session.starts_at = sessionStart;
    }
    session.last_activity = now;

    const time_duration work = session.local_tracked + current;
    const Blocks blocks(work, policy);
    const time_duration required = policy.restriction.restriction_earn_req_per_block;
    const time_duration length = policy.restriction.restriction_block_duration;
    const time_duration inBlock = seconds(blocks.inBlock);

    ptime due = AvailableNow;
    const time_duration perSession = policy.restriction.restriction_earn_req_per_session;
    if (work < perSession) due = now + (perSession - work);
    const bool blockRequired = type == BreakRestriction::PerSession || type == BreakRestriction::PerBlock ||
        (type == BreakRestriction::FirstBlockEarned && blocks.count == 0);
    if (blockRequired && inBlock < required) due = std::max(due, now + (required - inBlock));
    if (due != AvailableNow) return due;

    const auto taken = session.work_session_blocks.find(policy.break_id);
    if (taken == session.work_session_blocks.end()) return AvailableNow;
    // Signed: a break taken before the first block was earned has the index -1, so any earned block follows it.
    const int64_t takenIn = Blocks(taken->second.break_session_elapsed, policy).earned;
    if (blocks.earned > takenIn) return AvailableNow;

    switch (type) {
    case BreakRestriction::PerSession:
        return ptime(not_a_date_time);
    case BreakRestriction::PerBlock:
        return now + (length - inBlock) + required;
    case BreakRestriction::FirstBlockEarned: {
        ptime next = now + (required - inBlock);
        if (blocks.earned == blocks.count) next += length;
        return next;
    }
    default:
        return AvailableNow;
    }
}

bool WorkBreakSession::isAvailable(const WorkBreakSessions& sessions, const BreakPolicy& policy, const ptime& now,
                                   const time_duration& current, WorkBreakAccount& account)
{
    return policy.restriction.restriction_type == static_cast<int32_t>(BreakRestriction::None) ||
        breakDueTime(sessions, policy, now, current, account) == AvailableNow;
}

BreakPolicies WorkBreakSession::availableBreaks(const WorkBreakSessions& sessions, uint32_t organizationId,
                                                const ptime& now, const time_duration& current,
                                                WorkBreakAccount& account)
{
    BreakPolicies available;
    for (const BreakPolicy& policy : account.breakPolicies()) {
        if (policy.organization_id == organizationId && isAvailable(sessions, policy, now, current, account))
            available.push_back(policy);
    }
    return available;
}

WorkBreakSession::Block& WorkBreakSession::recordBreakTaken(WorkBreakSessions& sessions, const BreakPolicy& policy,
                                                            const ptime& t, WorkBreakAccount& account)
{
    const ptime time = t.is_special() ? Clock::NowSeconds() : t;
    WorkBreakSession& record = sessionFor(sessions, policy.organization_id, time, account);
    record.last_activity = time;
    Block& entry = record.work_session_blocks[policy.break_id];
    entry.break_taken_at = time;
    entry.break_session_elapsed = record.local_tracked;
    return entry;
}

void WorkBreakSession::applyActivity(WorkBreakSessions& sessions, const ActivityData& block, OperationStatus status,
                                     WorkBreakAccount& account)
{
    const bool counts = block.break_id == 0 || block.break_paid;
    const uint32_t organizationId = account.blockOrganization(block);
    const time_duration d = seconds(block.reading.tracked);
    WorkBreakSession& record = sessionFor(sessions, organizationId, block.start, account);

    if (status == OperationStatus::Recorded && firstBlockOfBreak(block, record.last_activity))
        recordBreakTaken(sessions, blockPolicy(block, organizationId, account), block.start, account);
    if (!counts) return;

    const auto laterBreaks = [&record, &block](const time_duration& change) {
        for (auto& [id, entry] : record.work_session_blocks) {
            if (!entry.break_taken_at.is_special() && entry.break_taken_at > block.start)
                entry.break_session_elapsed += change;
        }
    };
    switch (status) {
    case OperationStatus::Recorded:
        record.local_tracked += d;
        if (record.last_activity.is_special() || block.start + d > record.last_activity)
            record.last_activity = block.start + d;
        laterBreaks(d);
        break;
    case OperationStatus::Accepted:
        record.tracked += d;
        break;
    case OperationStatus::Rejected:
        record.local_tracked = seconds(std::max<int64_t>(0, (record.local_tracked - d).total_seconds()));
        laterBreaks(-d);
        break;
    }
}

void WorkBreakSession::update(WorkBreakSessions& sessions, const WorkBreakSession& incoming,
                              const std::list<ActivityData>& pending, WorkBreakAccount& account)
{
    WorkBreakSession* record = sessions.find(incoming.organization_id);
    if (!record) {
        WorkBreakSession& added = sessions.emplace_back(incoming);
        added.local_tracked = added.tracked;
        return;
    }
    const time_duration gap = account.workSessionGap(incoming.organization_id);
    if (pausedAtLeast(record->starts_at, incoming.last_activity, gap, false)) return; // an older session
    const bool newSession = pausedAtLeast(incoming.starts_at, record->last_activity, gap, false);
    *record = incoming;
    record->local_tracked = record->tracked;
    if (newSession) return;

    for (const ActivityData& block : pending) {
        const uint32_t organizationId = account.blockOrganization(block);
        if (organizationId != incoming.organization_id) continue;
        if (firstBlockOfBreak(block, incoming.last_activity))
            recordBreakTaken(sessions, blockPolicy(block, organizationId, account), block.start, account);
        applyActivity(sessions, block, OperationStatus::Recorded, account);
    }
}

} // namespace Kestrion
