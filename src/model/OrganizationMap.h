// The account's organisations in the order received, unique by id.
#pragma once
#include "model/Organization.h"

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/sequenced_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

namespace Kestrion {

namespace OrganizationIndex {
struct ById {};
} // namespace OrganizationIndex

class OrganizationMap
    : public boost::multi_index_container<
          Organization,
          boost::multi_index::indexed_by<
              boost::multi_index::sequenced<>,
              boost::multi_index::hashed_unique<
                  boost::multi_index::tag<OrganizationIndex::ById>,
                  boost::multi_index::member<Organization, uint32_t, &Organization::organization_id>>>> {};

} // namespace Kestrion
