// Monitors of the desktop model: rectangle, device resolution, DPI and pixels; a hook to change the layout.
#pragma once
#include "compat/win32/api/types.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace compat::desktop {

struct Monitor {
    RECT rect{}; // as EnumDisplayMonitors reports it (logical desktop coordinates)
    int xres = 0; // GetDeviceCaps DESKTOPHORZRES / DESKTOPVERTRES of its device context
    int yres = 0; //   (0: the rectangle's size)
    UINT dpi = 96; // GetDpiForMonitor effective DPI (both axes) for a DPI-aware process
    // Where its pixels lie on the screen device context (physical coordinates); when left unset
    // (all zero) it is the rectangle's origin with the device resolution as size.
    RECT physical{};
    // Pixels of the physical area, top row first, 3 bytes per pixel in the order red, green, blue.
    // Empty: a pattern derived from the coordinates (see pixelAt).
    std::vector<uint8_t> rgb;
};

// Replaces the monitors; returns their handles in order. Each monitor keeps its handle until removed.
std::vector<HMONITOR> setMonitors(const std::vector<Monitor>& monitors);
std::vector<HMONITOR> monitorHandles();
// Unplugs one monitor; the others keep their handles.
void removeMonitor(size_t index);
// Called at the start of every EnumDisplayMonitors, with the number of that call (1, 2, ...):
// a test can change the layout between the capture's two passes.
void onEnumerateMonitors(std::function<void(int call)> hook);
// The colour the screen shows at a physical point (0xRRGGBB), black outside every monitor.
uint32_t pixelAt(int x, int y);
// Live GDI objects (device contexts and bitmaps) that were created and not yet deleted or released.
int liveGdiObjects();

} // namespace compat::desktop
