// The account's projects by id, and beside them one folder placeholder per organisation.
#pragma once
#include "model/Project.h"

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include <vector>

namespace Kestrion {

class OrganizationMap;

namespace ProjectIndex {
struct ById {};
} // namespace ProjectIndex

class ProjectMap
    : public boost::multi_index_container<Project,
                                          boost::multi_index::indexed_by<boost::multi_index::hashed_unique<
                                              boost::multi_index::tag<ProjectIndex::ById>,
                                              boost::multi_index::member<Project, uint32_t, &Project::id>>>> {
public:
    // Travel with every copy of the map; never stored with the projects.
    std::vector<Project> folderPlaceholders;

    // One placeholder per organisation, in the map's order; it carries the organisation's id only where the
    // user may create projects there.
    void rebuildFolders(const OrganizationMap& organizations);
};

} // namespace Kestrion
