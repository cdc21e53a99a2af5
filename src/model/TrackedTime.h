// Time tracked on a project as the server reports it (kept in memory only), and the account's records of it
// by project id.
#pragma once
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index_container.hpp>

#include <cstdint>

namespace Kestrion {

struct TrackedTime {
    uint32_t id = 0; // a project id or a break project id
    uint32_t tracked = 0; // seconds
};

class TrackedTimeMap
    : public boost::multi_index_container<TrackedTime,
                                          boost::multi_index::indexed_by<boost::multi_index::hashed_unique<
                                              boost::multi_index::member<TrackedTime, uint32_t, &TrackedTime::id>>>> {};

} // namespace Kestrion
