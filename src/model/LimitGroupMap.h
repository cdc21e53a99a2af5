// The account's limit groups: unique by group id, and by organisation.
#pragma once
#include "model/LimitGroup.h"

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

namespace Kestrion {

namespace LimitGroupIndex {
struct ById {};
struct ByOrganization {};
} // namespace LimitGroupIndex

class LimitGroupMap : public boost::multi_index_container<
                          LimitGroup,
                          boost::multi_index::indexed_by<
                              boost::multi_index::ordered_unique<
                                  boost::multi_index::tag<LimitGroupIndex::ById>,
                                  boost::multi_index::member<LimitGroup, std::string, &LimitGroup::group_id>>,
                              boost::multi_index::ordered_non_unique<
                                  boost::multi_index::tag<LimitGroupIndex::ByOrganization>,
                                  boost::multi_index::member<LimitGroup, uint64_t, &LimitGroup::organization_id>>>> {};

} // namespace Kestrion
