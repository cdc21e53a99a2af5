// A time-limit group of an organisation: how its periods recur and what they restrict.
#pragma once
#include <boost/serialization/version.hpp>

#include <cstdint>
#include <string>

namespace Kestrion {

struct LimitGroup {
    enum Type : int32_t {
        Unknown = -1,
        Weekly = 0,
        Daily = 1,
        Shift = 2,
    };

    std::string group_id;
    uint64_t organization_id = 0;
    // Filled from a stored record or the delta feed; an unfilled group restricts nothing.
    Type type = Unknown;
    bool restrict_when = false; // its periods are windows within which tracking is allowed
    bool restrict_duration = false; // its periods limit the time tracked

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::LimitGroup, 0)
