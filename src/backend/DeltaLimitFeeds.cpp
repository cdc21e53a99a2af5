// The limit group, limit period, limit time, tracked time, break policy and work session feeds.
#include "backend/DeltaReaders.h"

#include "model/BreakPolicy.h"
#include "model/LimitGroup.h"
#include "model/LimitPeriod.h"
#include "model/LimitTime.h"
#include "model/TrackedTime.h"
#include "tracker/WorkBreakSession.h"

#include <vector>

namespace Kestrion {

void readDelta(DeltaArchive& ar, LimitGroup& group)
{
    ar.read("id", group.group_id);
    ar.read("organization_id", group.organization_id);
    ar.loadLimitRecurrence("type", group.type);
    ar.read("restrict_duration", group.restrict_duration);
    ar.read("restrict_when", group.restrict_when);
}

void readDelta(DeltaArchive& ar, LimitPeriod& period)
{
    ar.read("id", period.period_id);
    ar.read("limit_group_id", period.limit_group_id);
    ar.read("allowed", period.allowed);
    ar.read("start", period.start_time);
    ar.read("stop", period.stop_time);
}

void readDelta(DeltaArchive& ar, LimitTime& limitTime)
{
    ar.read("id", limitTime.id);
    ar.read("used", limitTime.used);
}

void readDelta(DeltaArchive& ar, TrackedTime& tracked)
{
    ar.read("id", tracked.id);
    ar.read("tracked", tracked.tracked);
}

void readDelta(DeltaArchive& ar, BreakPolicy& policy)
{
    ar.read("id", policy.break_id);
    ar.read("organization_id", policy.organization_id);
    ar.read("project_id", policy.break_project_id);
    ar.read("name", policy.name);
    ar.read("paid", policy.paid);
    ar.read("duration", policy.duration);
    ar.read("notify_members", policy.notify);
    ar.read("restriction_type", policy.restriction.restriction_type);
    ar.read("earn_req_per_session", policy.restriction.restriction_earn_req_per_session);
    ar.read("earn_req_per_block", policy.restriction.restriction_earn_req_per_block);
    ar.read("block_duration", policy.restriction.restriction_block_duration);
}

void readDelta(DeltaArchive& ar, WorkBreakSession& session)
{
    ar.read("id", session.id);
    ar.read("organization_id", session.organization_id);
    ar.read("starts_at", session.starts_at);
    ar.read("last_activity", session.last_activity);
    ar.read("tracked", session.tracked);
    struct TakenBreak {
        uint32_t policy = 0;
        WorkBreakSession::Block block;
    };
    std::vector<TakenBreak> taken;
    ar.elements("work_session_blocks", [&taken](const boost::property_tree::ptree& element) {
        DeltaArchive blockArchive(element);
        uint32_t policy = 0;
        uint32_t index = 0;
        bool breakTaken = false;
        WorkBreakSession::Block block;
        blockArchive.read("work_break_policy_id", policy);
        blockArchive.read("block_index", index);
        blockArchive.read("break_taken", breakTaken);
        blockArchive.read("break_taken_at", block.break_taken_at);
        blockArchive.read("break_session_elapsed", block.break_session_elapsed);
        if (breakTaken) taken.push_back({policy, block});
    });
    for (const TakenBreak& entry : taken) {
        const auto known = session.work_session_blocks.find(entry.policy);
        if (known == session.work_session_blocks.end() || known->second.break_taken_at < entry.block.break_taken_at)
            session.work_session_blocks[entry.policy] = entry.block;
    }
}

} // namespace Kestrion
