// The combined delta feed as the backend applies it: the reply's JSON (nesting guard, then parser), its bounds,
// the other client's tracking state, and every feed applied in the backend's order to cached containers that
// this input fills itself. Malformed items are skipped; nothing may crash, hang or grow past the input.
#include "backend/DeltaArchive.h"
#include "backend/DeltaContexts.h"
#include "backend/DeltaFeed.h"
#include "backend/DeltaReaders.h"
#include "backend/DeltaUpdater.h"
#include "core/Exception.h"
#include "core/HttpError.h"
#include "model/RemoteTrackingState.h"
#include "server/ReplyDepth.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/property_tree/exceptions.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace Kestrion;
using boost::property_tree::ptree;

// The cached account the feed changes; kept across inputs, as a running backend keeps it across fetches.
struct Cache {
    OrganizationMap organizations;
    TrackedTimeMap trackedTimes;
    LimitTimeMap limitTimes;
    RemoteTrackingState remoteTracking;
    ProjectMap projects;
    LimitPeriodMap limitPeriods;
    LimitGroupMap limitGroups;
    TaskMap tasks;
    SiteMap sites;
    Rules rules;
    BreakPolicies breakPolicies;
    ShiftPeriodMap shiftPeriods;
};

void apply(const ptree& reply, Cache& a)
{
    checkDeltaBounds(reply);
    if (const auto remote = reply.get_child_optional("tracking_state")) {
        try {
            RemoteTrackingState read = a.remoteTracking;
            DeltaArchive archive(*remote);
            readDelta(archive, read);
            a.remoteTracking = read;
        } catch (const boost::property_tree::ptree_error&) {
        } catch (const boost::archive::archive_exception&) {
        }
    }
    OrganizationContext organizationContext(a.projects, a.breakPolicies);
    ProjectContext projectContext(a.organizations, a.trackedTimes);
    NoContext noContext;
    LimitPeriodContext limitPeriodContext(a.limitGroups, a.limitTimes);
    RuleContext ruleContext(a.projects, a.sites);
    BreakPolicyContext breakPolicyContext(a.organizations, a.projects, a.trackedTimes, a.breakPolicies);
    LimitTimeContext limitTimeContext(a.limitPeriods);
    TrackedTimeContext trackedTimeContext(a.projects, a.breakPolicies);
    DeltaApplier::apply<Organization>(reply, "organizations", a.organizations, organizationContext);
    DeltaApplier::apply<Project>(reply, "projects", a.projects, projectContext);
    DeltaApplier::apply<Task>(reply, "tasks", a.tasks, noContext);
    DeltaApplier::apply<LimitGroup>(reply, "limit_groups", a.limitGroups, noContext);
    DeltaApplier::apply<LimitPeriod>(reply, "limit_periods", a.limitPeriods, limitPeriodContext);
    DeltaApplier::apply<Site>(reply, "sites", a.sites, noContext);
    DeltaApplier::apply<Rules>(reply, "rules", a.rules, ruleContext);
    DeltaApplier::apply<BreakPolicy>(reply, "work_break_policies", a.breakPolicies, breakPolicyContext);
    WorkBreakSessions sessions;
    DeltaApplier::apply<WorkBreakSession>(reply, "work_sessions", sessions, noContext);
    DeltaApplier::apply<ShiftPeriod>(reply, "shift_periods", a.shiftPeriods, noContext);
    DeltaApplier::apply<LimitTime>(reply, "limit_times", a.limitTimes, limitTimeContext);
    DeltaApplier::apply<TrackedTime>(reply, "tracked_times", a.trackedTimes, trackedTimeContext);
    LogDelta(reply);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Cache cache;
    const std::string body(reinterpret_cast<const char*>(data), size);
    const NetworkAccess::BoundedBody read = NetworkAccess::parseBoundedBody("application/json", body);
    const HttpError::ParsedBody& parsed = read.parsed;
    if (!parsed.parsed) return 0;
    try {
        apply(parsed.tree, cache);
    } catch (const Exception::BadResponseError&) { // past the reply's bounds
    }
    // A cache that grew large starts over, so memory stays bounded across a long run.
    if (cache.tasks.size() + cache.projects.size() + cache.sites.size() > 100000) cache = Cache();
    return 0;
}
