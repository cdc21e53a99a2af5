// A geofenced job site.
#pragma once
#include <boost/serialization/version.hpp>

#include <cstdint>
#include <string>

namespace Kestrion {

struct Site {
    uint32_t id = 0;
    uint32_t organization_id = 0;
    float latitude = 0;
    float longitude = 0;
    float radius = 0;
    std::string name;
    std::string address;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::Site, 1)
