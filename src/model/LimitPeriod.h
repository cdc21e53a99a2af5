// One period of a limit group: the time allowed in it and the time used.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/serialization/version.hpp>

#include <cstdint>
#include <string>

namespace Kestrion {

struct LimitPeriod {
    std::string period_id; // empty: no period
    std::string limit_group_id;
    boost::posix_time::time_duration allowed;
    boost::posix_time::time_duration server_used; // as the server last reported it
    boost::posix_time::ptime start_time;
    boost::posix_time::ptime stop_time;
    // In memory only: the time used, from server_used at load, then counted on by the backend.
    boost::posix_time::time_duration used;
    // In memory only: the organisation of the period's limit group.
    uint64_t group_organization_id = 0;

    bool isSet() const { return !period_id.empty(); }
    // allowed minus used; may be negative, not-a-date-time when either is.
    boost::posix_time::time_duration remaining() const { return allowed - used; }
    void setUsed(const boost::posix_time::time_duration& value) { used = value; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

inline bool operator==(const LimitPeriod& a, const LimitPeriod& b) { return a.period_id == b.period_id; }
inline bool operator!=(const LimitPeriod& a, const LimitPeriod& b) { return !(a == b); }

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::LimitPeriod, 0)
