// Monitors from RandR 1.5 and screen pixels through XGetImage of the root window.
#include "compat/win32/x11/x11_screen.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <bit>

namespace compat::x11 {

namespace {

// The largest area read in one request (the biggest screens are 16384 pixels wide).
constexpr long maxAreaPixels = 16384L * 16384L;

// The root window's size now (the screen can be resized after the connection opened).
POINT screenSize(Connection& connection)
{
    Window root = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(connection.get(), connection.root(), &root, &x, &y, &width, &height, &border, &depth))
        return POINT{0, 0};
    return POINT{LONG(width), LONG(height)};
}

// Where a channel mask puts its bits: the shift of its lowest bit and its width.
struct Channel {
    int shift = 0;
    int bits = 0;
    explicit Channel(unsigned long mask)
    {
        if (mask == 0) return;
        shift = std::countr_zero(mask);
        bits = std::popcount(mask);
    }
    uint8_t of(unsigned long pixel) const
    {
        if (bits == 0) return 0;
        unsigned long v = (pixel >> shift) & ((1ul << bits) - 1);
        return bits >= 8 ? uint8_t(v >> (bits - 8)) : uint8_t(v * 255 / ((1ul << bits) - 1));
    }
};

} // namespace

std::vector<desktop::Monitor> readMonitors(Connection& connection)
{
    std::vector<desktop::Monitor> monitors;
    Display* display = connection.get();
    int event = 0, error = 0, major = 0, minor = 0;
    if (XRRQueryExtension(display, &event, &error) && XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int count = 0;
        XRRMonitorInfo* list = XRRGetMonitors(display, connection.root(), True, &count);
        const POINT size = screenSize(connection);
        const int screenWidth = size.x, screenHeight = size.y;
        for (int i = 0; list != nullptr && i < count && int(monitors.size()) < maxMonitors; ++i) {
            const XRRMonitorInfo& info = list[i];
            // A monitor must lie on the screen and have an area.
            if (info.width <= 0 || info.height <= 0 || info.x < 0 || info.y < 0 || info.x + info.width > screenWidth ||
                info.y + info.height > screenHeight)
                continue;
            desktop::Monitor m;
            m.rect = RECT{info.x, info.y, info.x + info.width, info.y + info.height};
            if (info.primary)
                monitors.insert(monitors.begin(), m);
            else
                monitors.push_back(m);
        }
        if (list != nullptr) XRRFreeMonitors(list);
    }
    if (monitors.empty()) {
        const POINT size = screenSize(connection);
        desktop::Monitor m;
        m.rect = RECT{0, 0, size.x, size.y};
        if (size.x > 0 && size.y > 0) monitors.push_back(m);
    }
    return monitors;
}

bool captureArea(Connection& connection, const RECT& area, std::vector<uint8_t>& rgb)
{
    if (!connection.alive()) return false;
    const long width = long(area.right) - area.left, height = long(area.bottom) - area.top;
    if (width <= 0 || height <= 0 || width * height > maxAreaPixels) return false;
    rgb.assign(size_t(width) * size_t(height) * 3, 0);

    Display* display = connection.get();
    const POINT size = screenSize(connection);
    const RECT onScreen{std::max<LONG>(area.left, 0), std::max<LONG>(area.top, 0), std::min<LONG>(area.right, size.x),
                        std::min<LONG>(area.bottom, size.y)};
    if (onScreen.right <= onScreen.left || onScreen.bottom <= onScreen.top) return true;
    const unsigned w = unsigned(onScreen.right - onScreen.left), h = unsigned(onScreen.bottom - onScreen.top);
    XImage* image = XGetImage(display, connection.root(), onScreen.left, onScreen.top, w, h, AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    if (image->width != int(w) || image->height != int(h)) {
        XDestroyImage(image);
        return false;
    }
    const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
        image->green_mask == 0xFF00 && image->blue_mask == 0xFF && image->bytes_per_line >= int(w) * 4;
    for (unsigned y = 0; y < h; ++y) {
        uint8_t* out =
            rgb.data() + (size_t(onScreen.top - area.top + y) * size_t(width) + size_t(onScreen.left - area.left)) * 3;
        if (direct) {
            const auto* in = reinterpret_cast<const uint8_t*>(image->data) + size_t(y) * image->bytes_per_line;
            for (unsigned x = 0; x < w; ++x, in += 4, out += 3) out[0] = in[2], out[1] = in[1], out[2] = in[0];
        } else {
            for (unsigned x = 0; x < w; ++x, out += 3) {
                const unsigned long pixel = XGetPixel(image, int(x), int(y));
                out[0] = red.of(pixel), out[1] = green.of(pixel), out[2] = blue.of(pixel);
            }
        }
    }
    XDestroyImage(image);
    return true;
}

} // namespace compat::x11
