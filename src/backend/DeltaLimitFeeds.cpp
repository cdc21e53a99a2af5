// The limit group, limit period, limit time, tracked time and break policy feeds.
#include "backend/DeltaReaders.h"

#include "model/BreakPolicy.h"
#include "model/LimitGroup.h"
#include "model/LimitPeriod.h"
#include "model/LimitTime.h"
#include "model/TrackedTime.h"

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

} // namespace Kestrion
