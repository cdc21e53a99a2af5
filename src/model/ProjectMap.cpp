#include "model/ProjectMap.h"

#include "model/OrganizationMap.h"

namespace Kestrion {

void ProjectMap::rebuildFolders(const OrganizationMap& organizations)
{
    folderPlaceholders.clear();
    for (const Organization& organization : organizations) {
        Project folder(std::vector<std::string>{organization.name});
        if (organization.hasPermission("project_create")) {
            folder.metadata.organization_id = organization.organization_id;
        }
        folderPlaceholders.push_back(std::move(folder));
    }
}

} // namespace Kestrion
