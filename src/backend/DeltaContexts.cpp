#include "backend/DeltaContexts.h"

#include <algorithm>

namespace Kestrion {

using boost::posix_time::seconds;
using boost::posix_time::time_duration;

namespace {

// Gives the organization's settings to every project of it.
void applyToProjects(const Organization& organization, ProjectMap& projects)
{
    for (auto it = projects.begin(); it != projects.end(); ++it) {
        if (it->metadata.organization_id != organization.organization_id) continue;
        projects.modify(it, [&organization](Project& project) { organization.applyTo(project); });
    }
}

bool hasPolicyOf(const BreakPolicies& policies, uint32_t organizationId)
{
    return std::any_of(policies.begin(), policies.end(),
                       [organizationId](const BreakPolicy& p) { return p.organization_id == organizationId; });
}

} // namespace

void moveServerTracked(Project& project, const time_duration& value)
{
    project.total_tracked += value - project.server_tracked;
    project.server_tracked = value;
}

void moveServerBreakTime(BreakPolicy& policy, const time_duration& value)
{
    policy.setTotalBreakTime(policy.totalBreakTime() + (value - policy.serverBreakTime()));
    policy.setServerBreakTime(value);
}

void moveServerUsed(LimitPeriod& period, const time_duration& value)
{
    period.used += value - period.server_used;
    period.server_used = value;
}

void OrganizationContext::onUpdate(Organization& organization)
{
    organization.metadata.supports_breaks = hasPolicyOf(policies, organization.organization_id);
    applyToProjects(organization, projects);
}

void ProjectContext::onUpdate(Project& project)
{
    const auto& byId = organizations.get<OrganizationIndex::ById>();
    if (const auto organization = byId.find(project.metadata.organization_id); organization != byId.end())
        organization->applyTo(project);
    if (const auto tracked = trackedTimes.find(project.id); tracked != trackedTimes.end())
        moveServerTracked(project, seconds(tracked->tracked));
}

void LimitPeriodContext::onUpdate(LimitPeriod& period)
{
    if (const auto group = groups.find(period.limit_group_id); group != groups.end())
        period.group_organization_id = group->organization_id;
    if (const auto used = limitTimes.find(period.period_id); used != limitTimes.end())
        moveServerUsed(period, seconds(used->used));
}

void LimitTimeContext::onClear()
{
    for (auto it = periods.begin(); it != periods.end(); ++it)
        periods.modify(it, [](LimitPeriod& period) { moveServerUsed(period, seconds(0)); });
}

void LimitTimeContext::onUpdate(LimitTime& limitTime)
{
    const auto period = periods.find(limitTime.id);
    if (period == periods.end()) return;
    periods.modify(period, [&limitTime](LimitPeriod& p) { moveServerUsed(p, seconds(limitTime.used)); });
}

void TrackedTimeContext::onClear()
{
    for (auto it = projects.begin(); it != projects.end(); ++it)
        projects.modify(it, [](Project& project) { moveServerTracked(project, seconds(0)); });
    for (BreakPolicy& policy : policies) moveServerBreakTime(policy, seconds(0));
}

void TrackedTimeContext::onUpdate(TrackedTime& tracked)
{
    if (const auto project = projects.find(tracked.id); project != projects.end())
        projects.modify(project, [&tracked](Project& p) { moveServerTracked(p, seconds(tracked.tracked)); });
    const auto policy = std::find_if(policies.begin(), policies.end(),
                                     [&tracked](const BreakPolicy& p) { return p.break_project_id == tracked.id; });
    if (policy != policies.end()) moveServerBreakTime(*policy, seconds(tracked.tracked));
}

void BreakPolicyContext::onClear()
{
    cleared = true;
    touched.clear();
}

void BreakPolicyContext::onRemove(const BreakPolicy& policy)
{
    touched[policy.organization_id] =
        std::any_of(policies.begin(), policies.end(), [&policy](const BreakPolicy& other) {
            return other.organization_id == policy.organization_id && other.break_id != policy.break_id;
        });
}

void BreakPolicyContext::onUpdate(BreakPolicy& policy)
{
    // The container still holds the policy as it was: moved to another organization, it leaves its old one
    // as a removal would.
    const auto stored = std::find_if(policies.begin(), policies.end(),
                                     [&policy](const BreakPolicy& p) { return p.break_id == policy.break_id; });
    if (stored != policies.end() && stored->organization_id != policy.organization_id) onRemove(*stored);
    touched[policy.organization_id] = true;
    if (const auto tracked = trackedTimes.find(policy.break_project_id); tracked != trackedTimes.end())
        moveServerBreakTime(policy, seconds(tracked->tracked));
}

void BreakPolicyContext::onFinish(bool changed)
{
    if (!changed) return;
    for (auto it = organizations.begin(); it != organizations.end(); ++it) {
        const auto mark = touched.find(it->organization_id);
        if (!cleared && mark == touched.end()) continue;
        const bool supportsBreaks = mark != touched.end() && mark->second;
        if (supportsBreaks == it->metadata.supports_breaks) continue;
        organizations.modify(it, [supportsBreaks](Organization& o) { o.metadata.supports_breaks = supportsBreaks; });
        applyToProjects(*it, projects);
    }
}

uint32_t RuleContext::organizationOfSite(uint32_t siteId) const
{
    const auto site = std::find_if(sites.begin(), sites.end(), [siteId](const Site& s) { return s.id == siteId; });
    return site == sites.end() ? 0 : site->organization_id;
}

} // namespace Kestrion
