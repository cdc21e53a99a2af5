// Geometry of one captured screen.
#pragma once
#include "model/serialization/RecordSerialization.h"

#include <cstdint>

namespace Kestrion {

struct ScreenInfo {
    uint16_t display = 0; // index of the monitor in enumeration order, from 0
    uint16_t width = 0; // pixels of the captured bitmap
    uint16_t height = 0;
    int16_t x = 0; // left and top of the monitor in desktop coordinates
    int16_t y = 0;
};

template <class Archive>
void serialize(Archive& ar, ScreenInfo& s, const unsigned int version)
{
    using boost::serialization::make_nvp;
    refuseNewerVersion<ScreenInfo>(ar, version);
    ar& make_nvp("display", s.display);
    ar& make_nvp("width", s.width);
    ar& make_nvp("height", s.height);
    ar& make_nvp("x", s.x);
    ar& make_nvp("y", s.y);
}

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::ScreenInfo, 0)
