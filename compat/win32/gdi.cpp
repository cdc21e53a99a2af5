// Monitors, device contexts and DIB sections of the stand-in.
#include "compat/win32/api/dpi.h"
#include "compat/win32/api/gdi.h"
#include "compat/win32/desktop/monitors.h"
#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/monitor_dpi.h"
#include "compat/win32/internal/x11_feed.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct MonitorEntry {
    uintptr_t handle;
    compat::desktop::Monitor monitor;
};

struct Bitmap {
    LONG width = 0, height = 0, widthBytes = 0;
    std::vector<uint8_t> bits; // 24-bit BGR, bottom-up
};

struct DeviceContext {
    bool memory = false;
    int monitor = -1; // index of the monitor a callback's context belongs to
    std::shared_ptr<Bitmap> selected; // memory contexts
    int stretchMode = COLORONCOLOR;
};

struct GdiState {
    std::recursive_mutex mutex;
    std::vector<MonitorEntry> monitors;
    uintptr_t nextMonitor = 0x10000;
    std::function<void(int)> hook;
    int enumerations = 0;
    std::map<uintptr_t, DeviceContext> dcs;
    std::map<uintptr_t, std::shared_ptr<Bitmap>> bitmaps;
    uintptr_t nextObject = 0x20000;
};

GdiState& state()
{
    static GdiState* s = new GdiState;
    return *s;
}

void resetGdi()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.monitors.clear();
    s.hook = nullptr;
    s.enumerations = 0;
    s.dcs.clear();
    s.bitmaps.clear();
}

RECT physicalOf(const compat::desktop::Monitor& m)
{
    if (m.physical.left || m.physical.top || m.physical.right || m.physical.bottom) return m.physical;
    int w = m.xres ? m.xres : m.rect.right - m.rect.left;
    int h = m.yres ? m.yres : m.rect.bottom - m.rect.top;
    return RECT{m.rect.left, m.rect.top, m.rect.left + w, m.rect.top + h};
}

uint32_t pixelLocked(GdiState& s, int x, int y)
{
    for (const auto& entry : s.monitors) {
        RECT p = physicalOf(entry.monitor);
        if (x < p.left || x >= p.right || y < p.top || y >= p.bottom) continue;
        int px = x - p.left, py = y - p.top, w = p.right - p.left;
        const auto& rgb = entry.monitor.rgb;
        size_t at = (size_t(py) * w + px) * 3;
        if (at + 2 < rgb.size()) return (uint32_t(rgb[at]) << 16) | (uint32_t(rgb[at + 1]) << 8) | rgb[at + 2];
        // a pattern that differs along both axes and between monitors
        return ((uint32_t(px) & 0xff) << 16) | ((uint32_t(py) & 0xff) << 8) | (uint32_t(entry.handle) & 0xff);
    }
    return 0;
}

const bool registered = [] {
    compat::registerReset(&resetGdi);
    return true;
}();

HDC newDc(GdiState& s, DeviceContext dc)
{
    uintptr_t handle = s.nextObject++;
    s.dcs.emplace(handle, std::move(dc));
    return reinterpret_cast<HDC>(handle);
}

DeviceContext* findDc(GdiState& s, HDC dc)
{
    auto it = s.dcs.find(reinterpret_cast<uintptr_t>(dc));
    return it == s.dcs.end() ? nullptr : &it->second;
}

} // namespace

namespace compat {
bool monitorDpi(HMONITOR monitor, UINT& dpi)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& entry : s.monitors)
        if (entry.handle == reinterpret_cast<uintptr_t>(monitor)) {
            dpi = entry.monitor.dpi;
            return true;
        }
    return false;
}
} // namespace compat

namespace compat::desktop {

std::vector<HMONITOR> setMonitors(const std::vector<Monitor>& monitors)
{
    (void)registered;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.monitors.clear();
    std::vector<HMONITOR> handles;
    for (const auto& m : monitors) {
        s.monitors.push_back({s.nextMonitor++, m});
        handles.push_back(reinterpret_cast<HMONITOR>(s.monitors.back().handle));
    }
    return handles;
}

std::vector<HMONITOR> monitorHandles()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::vector<HMONITOR> handles;
    for (const auto& entry : s.monitors) handles.push_back(reinterpret_cast<HMONITOR>(entry.handle));
    return handles;
}

void removeMonitor(size_t index)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (index < s.monitors.size()) s.monitors.erase(s.monitors.begin() + long(index));
}

void onEnumerateMonitors(std::function<void(int)> hook)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.hook = std::move(hook);
}

uint32_t pixelAt(int x, int y)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return pixelLocked(s, x, y);
}

int liveGdiObjects()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<int>(s.dcs.size() + s.bitmaps.size());
}

} // namespace compat::desktop

HDC GetDC(HWND)
{
    if (compat::shouldFail("GetDC")) return nullptr;
    compat::x11::startIfPresent();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return newDc(s, DeviceContext{});
}

int ReleaseDC(HWND, HDC dc)
{
    if (compat::shouldFail("ReleaseDC")) return 0;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* context = findDc(s, dc);
    if (!context || context->memory) return 0;
    s.dcs.erase(reinterpret_cast<uintptr_t>(dc));
    return 1;
}

BOOL EnumDisplayMonitors(HDC dc, LPCRECT, MONITORENUMPROC procedure, LPARAM data)
{
    if (compat::shouldFail("EnumDisplayMonitors")) return FALSE;
    if (!procedure) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    compat::x11::startIfPresent();
    std::function<void(int)> hook;
    int call;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        hook = s.hook;
        call = ++s.enumerations;
    }
    if (hook) hook(call);

    // The callback runs without the lock: it calls back into GDI.
    std::vector<MonitorEntry> monitors;
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        monitors = s.monitors;
    }
    for (size_t i = 0; i < monitors.size(); ++i) {
        HDC monitorDc = nullptr;
        if (dc) {
            auto& s = state();
            std::lock_guard lock(s.mutex);
            DeviceContext context;
            context.monitor = static_cast<int>(i);
            monitorDc = newDc(s, context);
        }
        RECT rect = monitors[i].monitor.rect;
        BOOL more = procedure(reinterpret_cast<HMONITOR>(monitors[i].handle), monitorDc, &rect, data);
        if (monitorDc) {
            auto& s = state();
            std::lock_guard lock(s.mutex);
            s.dcs.erase(reinterpret_cast<uintptr_t>(monitorDc));
        }
        if (!more) return FALSE;
    }
    return TRUE;
}

int GetDeviceCaps(HDC dc, int index)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* context = findDc(s, dc);
    if (!context) return 0;
    const compat::desktop::Monitor* monitor = nullptr;
    if (context->monitor >= 0 && size_t(context->monitor) < s.monitors.size())
        monitor = &s.monitors[context->monitor].monitor;
    else if (!s.monitors.empty())
        monitor = &s.monitors.front().monitor; // the primary monitor
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return 96;
    case HORZRES: return monitor ? monitor->rect.right - monitor->rect.left : 0;
    case VERTRES: return monitor ? monitor->rect.bottom - monitor->rect.top : 0;
    case DESKTOPHORZRES:
        return monitor ? (monitor->xres ? monitor->xres : monitor->rect.right - monitor->rect.left) : 0;
    case DESKTOPVERTRES:
        return monitor ? (monitor->yres ? monitor->yres : monitor->rect.bottom - monitor->rect.top) : 0;
    default: return 0;
    }
}

HDC CreateCompatibleDC(HDC)
{
    if (compat::shouldFail("CreateCompatibleDC")) return nullptr;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    DeviceContext context;
    context.memory = true;
    return newDc(s, context);
}

BOOL DeleteDC(HDC dc)
{
    if (compat::shouldFail("DeleteDC")) return FALSE;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* context = findDc(s, dc);
    if (!context || !context->memory) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    s.dcs.erase(reinterpret_cast<uintptr_t>(dc));
    return TRUE;
}

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD)
{
    if (compat::shouldFail("CreateDIBSection")) return nullptr;
    if (!info || usage != DIB_RGB_COLORS || section || info->bmiHeader.biBitCount != 24 ||
        info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight == 0 || info->bmiHeader.biCompression != BI_RGB) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->width = info->bmiHeader.biWidth;
    bitmap->height = std::abs(info->bmiHeader.biHeight);
    bitmap->widthBytes = ((bitmap->width * 3) + 3) & ~3;
    bitmap->bits.assign(size_t(bitmap->widthBytes) * bitmap->height, 0);
    if (bits) *bits = bitmap->bits.data();
    auto& s = state();
    std::lock_guard lock(s.mutex);
    uintptr_t handle = s.nextObject++;
    s.bitmaps.emplace(handle, std::move(bitmap));
    return reinterpret_cast<HBITMAP>(handle);
}

// A memory context starts with a 1x1 stock bitmap; this value stands for it.
const HGDIOBJ stockBitmap = reinterpret_cast<HGDIOBJ>(uintptr_t(1));

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    if (compat::shouldFail("SelectObject")) return nullptr;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* context = findDc(s, dc);
    auto it = s.bitmaps.find(reinterpret_cast<uintptr_t>(object));
    if (!context || !context->memory || (it == s.bitmaps.end() && object != stockBitmap)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    HGDIOBJ previous = stockBitmap;
    for (const auto& [handle, bitmap] : s.bitmaps)
        if (context->selected && bitmap == context->selected) previous = reinterpret_cast<HGDIOBJ>(handle);
    context->selected = object == stockBitmap ? nullptr : it->second;
    return previous;
}

int GetObjectW(HGDIOBJ object, int size, LPVOID buffer)
{
    if (compat::shouldFail("GetObjectW")) return 0;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.bitmaps.find(reinterpret_cast<uintptr_t>(object));
    if (it == s.bitmaps.end()) return 0;
    if (!buffer) return sizeof(BITMAP);
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    BITMAP descriptor{};
    descriptor.bmWidth = it->second->width;
    descriptor.bmHeight = it->second->height;
    descriptor.bmWidthBytes = it->second->widthBytes;
    descriptor.bmPlanes = 1;
    descriptor.bmBitsPixel = 24;
    descriptor.bmBits = it->second->bits.data();
    *static_cast<BITMAP*>(buffer) = descriptor;
    return sizeof(BITMAP);
}

BOOL DeleteObject(HGDIOBJ object)
{
    if (compat::shouldFail("DeleteObject")) return FALSE;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.bitmaps.find(reinterpret_cast<uintptr_t>(object));
    if (it == s.bitmaps.end()) return FALSE;
    for (auto& [handle, dc] : s.dcs)
        if (dc.selected == it->second) return FALSE; // still selected into a context
    s.bitmaps.erase(it);
    return TRUE;
}

int SetStretchBltMode(HDC dc, int mode)
{
    if (compat::shouldFail("SetStretchBltMode")) return 0;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    auto* context = findDc(s, dc);
    if (!context) return 0;
    int previous = context->stretchMode;
    context->stretchMode = mode;
    return previous;
}

namespace {

// Fills the destination area of the bitmap from the source area, each pixel the source's colour
// (0xRRGGBB) at the point it maps to, or with HALFTONE the average of the source pixels it covers.
template <class Sample>
void stretch(Bitmap& bitmap, int xDest, int yDest, int widthDest, int heightDest, int xSource, int ySource,
             int widthSource, int heightSource, bool halftone, const Sample& sample)
{
    for (int y = 0; y < heightDest; ++y) {
        int by = yDest + y;
        if (by < 0 || by >= bitmap.height) continue;
        uint8_t* row = bitmap.bits.data() + size_t(bitmap.height - 1 - by) * bitmap.widthBytes; // bottom-up
        double sy0 = ySource + double(y) * heightSource / heightDest;
        double sy1 = ySource + double(y + 1) * heightSource / heightDest;
        for (int x = 0; x < widthDest; ++x) {
            int bx = xDest + x;
            if (bx < 0 || bx >= bitmap.width) continue;
            double sx0 = xSource + double(x) * widthSource / widthDest;
            double sx1 = xSource + double(x + 1) * widthSource / widthDest;
            uint32_t r = 0, g = 0, b = 0, n = 0;
            if (halftone) {
                for (int sy = int(sy0); sy < std::max(int(sy0) + 1, int(std::ceil(sy1))); ++sy)
                    for (int sx = int(sx0); sx < std::max(int(sx0) + 1, int(std::ceil(sx1))); ++sx) {
                        uint32_t c = sample(sx, sy);
                        r += c >> 16, g += (c >> 8) & 0xff, b += c & 0xff, ++n;
                    }
            } else {
                uint32_t c = sample(int(sx0), int(sy0));
                r = c >> 16, g = (c >> 8) & 0xff, b = c & 0xff, n = 1;
            }
            uint8_t* pixel = row + size_t(bx) * 3;
            pixel[0] = uint8_t(b / n);
            pixel[1] = uint8_t(g / n);
            pixel[2] = uint8_t(r / n);
        }
    }
}

// Copies top-down RGB rows (stride width * 3) into the bitmap's top rows, unscaled.
void copyRows(Bitmap& bitmap, const uint8_t* rgb, size_t sourceStride, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const uint8_t* from = rgb + size_t(y) * sourceStride;
        uint8_t* to = bitmap.bits.data() + size_t(bitmap.height - 1 - y) * bitmap.widthBytes;
        for (int x = 0; x < width; ++x, from += 3, to += 3) to[0] = from[2], to[1] = from[1], to[2] = from[0];
    }
}

} // namespace

BOOL StretchBlt(HDC destination, int xDest, int yDest, int widthDest, int heightDest, HDC source, int xSource,
                int ySource, int widthSource, int heightSource, DWORD rop)
{
    if (compat::shouldFail("StretchBlt")) return FALSE;
    auto& s = state();
    std::unique_lock lock(s.mutex);
    auto* target = findDc(s, destination);
    auto* from = findDc(s, source);
    if (!target || !from || !target->selected || from->memory || rop != SRCCOPY || widthDest <= 0 || heightDest <= 0 ||
        widthSource <= 0 || heightSource <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::shared_ptr<Bitmap> selected = target->selected;
    Bitmap& bitmap = *selected;
    const bool halftone = target->stretchMode == HALFTONE;
    const bool unscaled = widthSource == widthDest && heightSource == heightDest && xDest == 0 && yDest == 0 &&
        widthDest <= bitmap.width && heightDest <= bitmap.height;

    // A real screen: its pixels of the source area, read without holding the lock.
    lock.unlock();
    std::vector<uint8_t> screen;
    const RECT area{xSource, ySource, xSource + widthSource, ySource + heightSource};
    const compat::x11::Capture capture = compat::x11::captureScreen(area, screen);
    if (capture == compat::x11::Capture::Failed) {
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return FALSE;
    }
    if (capture == compat::x11::Capture::Taken) {
        if (unscaled) {
            copyRows(bitmap, screen.data(), size_t(widthSource) * 3, widthDest, heightDest);
            return TRUE;
        }
        stretch(bitmap, xDest, yDest, widthDest, heightDest, xSource, ySource, widthSource, heightSource, halftone,
                [&](int x, int y) -> uint32_t {
                    if (x < area.left || y < area.top || x >= area.right || y >= area.bottom) return 0;
                    const uint8_t* p = screen.data() + (size_t(y - area.top) * widthSource + (x - area.left)) * 3;
                    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
                });
        return TRUE;
    }
    lock.lock();

    // Fast path: an unscaled copy from inside one monitor with pixels.
    if (unscaled) {
        for (const auto& entry : s.monitors) {
            RECT p = physicalOf(entry.monitor);
            const auto& rgb = entry.monitor.rgb;
            if (xSource < p.left || ySource < p.top || xSource + widthSource > p.right ||
                ySource + heightSource > p.bottom || rgb.size() < size_t(p.right - p.left) * (p.bottom - p.top) * 3)
                continue;
            const size_t sourceStride = size_t(p.right - p.left) * 3;
            copyRows(bitmap, rgb.data() + size_t(ySource - p.top) * sourceStride + size_t(xSource - p.left) * 3,
                     sourceStride, widthDest, heightDest);
            return TRUE;
        }
    }
    stretch(bitmap, xDest, yDest, widthDest, heightDest, xSource, ySource, widthSource, heightSource, halftone,
            [&](int x, int y) { return pixelLocked(s, x, y); });
    return TRUE;
}
