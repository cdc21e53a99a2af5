#include "backend/BackendWorkBreaks.h"

#include "backend/BackendPrivate.h"
#include "model/ActivityData.h"
#include "model/Organization.h"
#include "model/Project.h"

namespace Kestrion {

boost::posix_time::time_duration BackendWorkBreakAccount::workSessionGap(uint32_t organizationId)
{
    return backend_.GetOrganization(organizationId).metadata.work_session_gap;
}

uint32_t BackendWorkBreakAccount::blockOrganization(const ActivityData& block)
{
    const Project project = backend_.GetProject(block.project_id);
    if (!project.empty()) return project.metadata.organization_id;
    return backend_.GetBreakPolicy(block.break_id).organization_id;
}

BreakPolicy BackendWorkBreakAccount::breakPolicy(uint32_t breakId) { return backend_.GetBreakPolicy(breakId); }

BreakPolicies BackendWorkBreakAccount::breakPolicies() { return backend_.GetBreakPolicies(); }

} // namespace Kestrion
