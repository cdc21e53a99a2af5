// The user's shift periods by id.
#pragma once
#include "model/ShiftPeriod.h"

#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index_container.hpp>

namespace Kestrion {

class ShiftPeriodMap : public boost::multi_index_container<
                           ShiftPeriod,
                           boost::multi_index::indexed_by<boost::multi_index::hashed_unique<
                               boost::multi_index::member<ShiftPeriod, std::string, &ShiftPeriod::id>>>> {};

} // namespace Kestrion
