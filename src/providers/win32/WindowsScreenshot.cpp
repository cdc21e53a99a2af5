#include "providers/win32/WindowsScreenshot.h"
#include "providers/win32/ScreenSaver.h"

#include "compat/win32/windows_api.h"
#include "core/Log.h"
#include "model/ScreenInfo.h"
#include "platform/win32/DynamicLibrary.h"
#include "platform/win32/ScopedHolders.h"
#include "platform/win32/WindowsCallback.h"
#include "providers/ImageHandling.h"
#include "settings/Configuration.h"

#include <algorithm>
#include <array>
#include <exception>

namespace core::providers::windows {

namespace {

using GetDpiForMonitorType = HRESULT WINAPI(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);

DynamicLibrary& shcore()
{
    static DynamicLibrary library("shcore.dll", nullptr);
    return library;
}

GetDpiForMonitorType*& getDpiForMonitor()
{
    static GetDpiForMonitorType*& entry = shcore().resolve<GetDpiForMonitorType>("GetDpiForMonitor", false);
    return entry;
}

// The capture keeps to this many monitors; further ones are left out (and logged).
constexpr int MaxMonitors = 16;

struct MONITOR_ENTRY {
    HMONITOR monitor = nullptr;
    RECT raw{};
    RECT logical{};
    RECT physical{};
    int xres = 0;
    int yres = 0;
    double scale = 0;
};

struct ENUM_INFO {
    int count = 0;
    double ratio = 1.0;
    double maxWidth = 0;
    double maxHeight = 0;
    Kestrion::PushScreenCallback callback;
    std::array<MONITOR_ENTRY, MaxMonitors> monitors{};
    double effectiveScale = 0;
    bool perMonitorDpi = false;
    bool overflowLogged = false;
};

LONG RoundCoordinate(double x) { return static_cast<LONG>(x >= 0 ? x + 0.49 : x - 0.49); }

LONG width(const RECT& r) { return r.right - r.left; }
LONG height(const RECT& r) { return r.bottom - r.top; }

struct RectText {
    const RECT& rect;
};
std::ostream& operator<<(std::ostream& out, RectText r)
{
    return out << r.rect.left << "/" << r.rect.top << " " << width(r.rect) << "/" << height(r.rect);
}

BOOL CALLBACK EnumMonitorsProc(HMONITOR monitor, HDC dc, LPRECT rc, LPARAM data)
{
    auto& info = *reinterpret_cast<ENUM_INFO*>(data);
    if (info.count >= MaxMonitors) {
        if (!info.overflowLogged) LOG_ERROR("More than " << MaxMonitors << " monitors; the others are not captured");
        info.overflowLogged = true;
        return FALSE;
    }
    auto& entry = info.monitors[info.count];
    entry.monitor = monitor;
    entry.raw = entry.logical = entry.physical = *rc;
    entry.xres = GetDeviceCaps(dc, DESKTOPHORZRES);
    entry.yres = GetDeviceCaps(dc, DESKTOPVERTRES);

    UINT dpiX = 96, dpiY = 96;
    if (auto function = getDpiForMonitor()) function(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY);

    const double rcWidth = width(*rc);
    const bool nativeResolution = entry.xres == width(*rc);
    if (dpiX == 96 && nativeResolution) { // A: no scaling
        entry.scale = 1.0;
        info.effectiveScale = 1.0;
    } else if (dpiX == 96) { // B: scaled by the desktop resolution
        double scale = entry.xres / rcWidth;
        entry.scale = static_cast<long>(scale * 100 + 0.5) / 100.0;
        entry.physical.right = entry.physical.left + entry.xres;
        entry.physical.bottom = entry.physical.top + entry.yres;
        info.effectiveScale = std::min(entry.scale, info.effectiveScale);
    } else if (!nativeResolution) { // C: per-monitor DPI, scaled resolution
        entry.scale = entry.xres * (double(dpiX) / 96) / rcWidth;
        double q = rcWidth / entry.xres;
        entry.physical.left = static_cast<LONG>(rc->left / q);
        entry.physical.top = static_cast<LONG>(rc->top / q);
        entry.physical.right = entry.physical.left + entry.xres;
        entry.physical.bottom = entry.physical.top + entry.yres;
        entry.logical = entry.physical;
        info.effectiveScale = double(dpiX) / 96;
        info.perMonitorDpi = true;
    } else { // D: per-monitor DPI at native resolution
        entry.scale = double(dpiX) / 96;
        entry.logical.right = entry.logical.left + RoundCoordinate(entry.xres / entry.scale);
        entry.logical.bottom = entry.logical.top + RoundCoordinate(entry.yres / entry.scale);
        info.effectiveScale = std::min(entry.scale, info.effectiveScale);
        info.perMonitorDpi = true;
    }
    if (info.effectiveScale == 0) info.effectiveScale = entry.scale;
    ++info.count;
    return TRUE;
}

bool GatherDisplayMonitors(ENUM_INFO& info)
{
    info.count = 0;
    info.effectiveScale = 0;
    info.perMonitorDpi = false;
    info.maxWidth = Kestrion::Configuration::Get<int>("screen.max_width", 0);
    info.maxHeight = Kestrion::Configuration::Get<int>("screen.max_height", 0);
    info.ratio = 1.0;

    {
        const win32::WindowDc screen;
        EnumDisplayMonitors(screen.get(), nullptr,
                            ::impl::WindowsCallbackWrapper<MONITORENUMPROC, &EnumMonitorsProc>::callback,
                            reinterpret_cast<LPARAM>(&info));
    }

    if (info.effectiveScale > 1.0) {
        for (int i = 0; i < info.count; ++i) {
            auto& entry = info.monitors[i];
            if (info.perMonitorDpi) {
                entry.logical.left = RoundCoordinate(entry.logical.left / info.effectiveScale);
                entry.logical.top = RoundCoordinate(entry.logical.top / info.effectiveScale);
                entry.logical.right = entry.logical.left + RoundCoordinate(entry.xres / entry.scale);
                entry.logical.bottom = entry.logical.top + RoundCoordinate(entry.yres / entry.scale);
            } else {
                entry.physical.left = RoundCoordinate(entry.physical.left * info.effectiveScale);
                entry.physical.top = RoundCoordinate(entry.physical.top * info.effectiveScale);
                entry.physical.right = entry.physical.left + entry.xres;
                entry.physical.bottom = entry.physical.top + entry.yres;
            }
        }
    }
    for (int i = 0; i < info.count; ++i) {
        const auto& logical = info.monitors[i].logical;
        LOG_DEBUG("Computing Ratio for " << width(logical) << "x" << height(logical));
        info.ratio = std::min(info.maxWidth / width(logical), info.ratio);
        info.ratio = std::min(info.maxHeight / height(logical), info.ratio);
    }
    return true;
}

// The 24-bit bottom-up DIB section one monitor is copied into, selected into a memory context of its own.
class WBitmap {
public:
    bool init(HDC dc, uint16_t width, uint16_t height)
    {
        info_ = BITMAPINFO{};
        info_.bmiHeader.biSize = 40;
        info_.bmiHeader.biWidth = width;
        info_.bmiHeader.biHeight = height;
        info_.bmiHeader.biPlanes = 1;
        info_.bmiHeader.biBitCount = 24;
        memoryDc_.reset(CreateCompatibleDC(dc));
        if (!memoryDc_) {
            LOG_ERROR("Unable to create compatible DC: " << GetLastError());
            return false;
        }
        bitmap_.reset(CreateDIBSection(memoryDc_.get(), &info_, DIB_RGB_COLORS, &bits_, nullptr, 0));
        if (!bitmap_) {
            LOG_ERROR("Unable to create dib section : " << GetLastError());
            return false;
        }
        selection_ = win32::ScopedSelection(memoryDc_.get(), bitmap_.get());
        if (!selection_) {
            LOG_ERROR("Unable to select dib section : " << GetLastError());
            return false;
        }
        if (!GetObjectW(bitmap_.get(), sizeof(descriptor_), &descriptor_)) {
            LOG_ERROR("Unable to get bm32 : " << GetLastError());
            return false;
        }
        descriptor_.bmWidthBytes = (descriptor_.bmWidthBytes + 3) & ~3;
        return true;
    }

    HDC dc() const { return memoryDc_.get(); }
    const BITMAP& descriptor() const { return descriptor_; }
    const unsigned char* bits() const { return static_cast<const unsigned char*>(bits_); }

private:
    BITMAPINFO info_{};
    // Released in reverse order: the context's own bitmap is put back, then the bitmap and the context go.
    win32::ScopedMemoryDc memoryDc_;
    win32::ScopedGdiObject<HBITMAP> bitmap_;
    win32::ScopedSelection selection_;
    void* bits_ = nullptr;
    BITMAP descriptor_{};
};

void CaptureScreen(int index, HMONITOR, HDC dc, const RECT& logical, const RECT& physical, float ratio,
                   const Kestrion::PushScreenCallback& callback)
{
    LOG_DEBUG("CaptureScreen- index: " << index);
    Kestrion::ScreenInfo screen;
    screen.display = static_cast<uint16_t>(index);
    screen.width = static_cast<uint16_t>(width(logical));
    screen.height = static_cast<uint16_t>(height(logical));
    screen.x = static_cast<int16_t>(logical.left);
    screen.y = static_cast<int16_t>(logical.top);

    WBitmap bitmap;
    if (!bitmap.init(dc, screen.width, screen.height)) return;
    const auto& bm = bitmap.descriptor();
    LOG_DEBUG("Large size : " << bm.bmWidth << " x " << bm.bmHeight);

    SetStretchBltMode(bitmap.dc(), HALFTONE);
    if (!StretchBlt(bitmap.dc(), 0, 0, bm.bmWidth, bm.bmHeight, dc, physical.left, physical.top, width(physical),
                    height(physical), SRCCOPY)) {
        LOG_ERROR("Unable to copy screen : " << GetLastError());
        return;
    }
    ImageHandling::ImageData image;
    image.data = bitmap.bits();
    image.width = static_cast<uint16_t>(bm.bmWidth);
    image.height = static_cast<uint16_t>(bm.bmHeight);
    image.stride = bm.bmWidthBytes;
    image.pixelFormat = 1;
    image.bottomUp = true;
    callback(image, screen, ratio);
}

BOOL CALLBACK CaptureMonitorsProc(HMONITOR monitor, HDC dc, LPRECT, LPARAM data)
{
    auto& info = *reinterpret_cast<ENUM_INFO*>(data);
    try {
        if (info.count >= MaxMonitors) return FALSE; // the first pass kept no more
        if (monitor != info.monitors[info.count].monitor) {
            LOG_ERROR("W32Platform::CaptureMonitorsProc monitors layout changed");
            return FALSE;
        }
        const auto& entry = info.monitors[info.count];
        CaptureScreen(info.count, monitor, dc, entry.logical, entry.physical, static_cast<float>(info.ratio),
                      info.callback);
        ++info.count;
        return TRUE;
    } catch (const std::exception& e) {
        LOG_ERROR_EX(e, "CaptureMonitorsProc callback failed with ");
    } catch (...) {
        LOG_ERROR("CaptureMonitorsProc callback failed with unknown.");
    }
    return FALSE;
}

void DumpDisplayTelemetry()
{
    ENUM_INFO info;
    GatherDisplayMonitors(info);
    LOG_DEBUG("Logical DPI: " << GetDeviceCaps(win32::WindowDc().get(), LOGPIXELSX));
    LOG_DEBUG("Effective Scale: " << info.effectiveScale);
    for (int i = 0; i < info.count; ++i) {
        const auto& m = info.monitors[i];
        LOG_DEBUG("Display: " << i << " raw: " << RectText{m.raw} << " logical: " << RectText{m.logical}
                              << " physical: " << RectText{m.physical} << " scale: " << m.scale << " xres: " << m.xres
                              << " yres: " << m.yres);
    }
}

} // namespace

void WindowsScreenshot::init()
{
    getDpiForMonitor(); // registers the entry before the load
    if (!shcore().load(false)) LOG_INFO("Could not load shcore");
    DumpDisplayTelemetry();
}

void WindowsScreenshot::CaptureDesktop(Kestrion::PushScreenCallback callback)
{
    if (ScreenSaverRunning()) {
        LOG_DEBUG("Skipping screen shot as screen saver active.");
        return;
    }
    ENUM_INFO info;
    info.callback = std::move(callback);
    GatherDisplayMonitors(info);
    if (info.count == 0)
        LOG_AUDIT("(CAPTURE_DESKTOP) "
                  << "No monitors detected. Probably screen was automatically turned off due to inactivity");
    info.count = 0;
    const win32::WindowDc screen;
    if (!EnumDisplayMonitors(screen.get(), nullptr,
                             ::impl::WindowsCallbackWrapper<MONITORENUMPROC, &CaptureMonitorsProc>::callback,
                             reinterpret_cast<LPARAM>(&info)))
        LOG_DEBUG("W32Platform::CaptureDesktop, EnumDisplayMonitors failed");
}

} // namespace core::providers::windows
