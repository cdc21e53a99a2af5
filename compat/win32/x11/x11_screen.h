// Internal to the stand-in: the X screen's monitors (RandR) and its pixels (XGetImage).
#pragma once
#include "compat/win32/desktop/monitors.h"
#include "compat/win32/x11/x11_display.h"

#include <cstdint>
#include <vector>

namespace compat::x11 {

// The most monitors taken from the server.
constexpr int maxMonitors = 16;

// The active monitors, primary first; the whole screen as one monitor where RandR lists none.
std::vector<desktop::Monitor> readMonitors(Connection& connection);

// Pixels of the area of the screen, top row first, 3 bytes per pixel (red, green, blue); what lies outside
// the screen is black. False when the server did not answer with an image of the area.
bool captureArea(Connection& connection, const RECT& area, std::vector<uint8_t>& rgb);

} // namespace compat::x11
