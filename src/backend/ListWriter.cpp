#include "backend/ListWriter.h"

#include "storage/Storage.h"

namespace Kestrion {

bool ListWriter::newer(List list, uint64_t sequence)
{
    if (sequence < written_[list]) return false;
    written_[list] = sequence;
    return true;
}

void ListWriter::write(const ListCopies& c)
{
    LockGuard lock(mutex_);
    if (c.organizations && newer(Organizations, c.sequence)) storage_.UpdateOrganizations(*c.organizations);
    if (c.projects && newer(Projects, c.sequence)) storage_.UpdateProjects(*c.projects);
    if (c.tasks && newer(Tasks, c.sequence)) storage_.UpdateTasks(*c.tasks);
    if (c.limits && newer(Limits, c.sequence)) storage_.UpdateLimits(c.limits->first, c.limits->second);
    if (c.sites && newer(Sites, c.sequence)) storage_.UpdateSites(*c.sites);
    if (c.rules && newer(RuleSet, c.sequence)) storage_.UpdateRules(*c.rules);
    if (c.shiftPeriods && newer(ShiftPeriods, c.sequence)) storage_.UpdateShiftPeriods(*c.shiftPeriods);
    if (c.breakPolicies && newer(Policies, c.sequence)) storage_.UpdateBreakPolicies(*c.breakPolicies);
}

} // namespace Kestrion
