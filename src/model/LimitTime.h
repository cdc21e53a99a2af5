// Time used against a limit period as the server reports it (kept in memory only), and the account's
// records of it by period id.
#pragma once
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index_container.hpp>

#include <cstdint>
#include <string>

namespace Kestrion {

struct LimitTime {
    std::string id; // the limit period's id
    uint32_t used = 0; // seconds
};

class LimitTimeMap
    : public boost::multi_index_container<LimitTime,
                                          boost::multi_index::indexed_by<boost::multi_index::hashed_unique<
                                              boost::multi_index::member<LimitTime, std::string, &LimitTime::id>>>> {};

} // namespace Kestrion
