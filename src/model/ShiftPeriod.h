// One shift of the user.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/serialization/version.hpp>

#include <cstdint>
#include <string>

namespace Kestrion {

struct ShiftPeriod {
    ShiftPeriod() = default;
    ShiftPeriod(std::string id, uint32_t shift_id, uint32_t organization_id, boost::posix_time::ptime start,
                boost::posix_time::ptime stop)
        : id(std::move(id)), shift_id(shift_id), organization_id(organization_id), start(start), stop(stop)
    {}

    std::string id;
    uint32_t shift_id = 0;
    uint32_t organization_id = 0;
    boost::posix_time::ptime start;
    boost::posix_time::ptime stop;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::ShiftPeriod, 0)
