// Geometry of one captured screen.
#pragma once
#include <cstdint>

namespace Kestrion {

struct ScreenInfo {
    uint16_t display = 0; // index of the monitor in enumeration order, from 0
    uint16_t width = 0;   // pixels of the captured bitmap
    uint16_t height = 0;
    int16_t x = 0;        // left and top of the monitor in desktop coordinates
    int16_t y = 0;
};

} // namespace Kestrion
