// The account's limit periods: unique by period id, by limit group and by the group's organisation.
#pragma once
#include "model/LimitPeriod.h"

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

namespace Kestrion {

namespace LimitPeriodIndex {
struct ById {};
struct ByGroup {};
struct ByOrganization {};
} // namespace LimitPeriodIndex

class LimitPeriodMap
    : public boost::multi_index_container<
          LimitPeriod,
          boost::multi_index::indexed_by<
              boost::multi_index::hashed_unique<
                  boost::multi_index::tag<LimitPeriodIndex::ById>,
                  boost::multi_index::member<LimitPeriod, std::string, &LimitPeriod::period_id>>,
              boost::multi_index::ordered_non_unique<
                  boost::multi_index::tag<LimitPeriodIndex::ByGroup>,
                  boost::multi_index::member<LimitPeriod, std::string, &LimitPeriod::limit_group_id>>,
              boost::multi_index::ordered_non_unique<
                  boost::multi_index::tag<LimitPeriodIndex::ByOrganization>,
                  boost::multi_index::member<LimitPeriod, uint64_t, &LimitPeriod::group_organization_id>>>> {};

} // namespace Kestrion
