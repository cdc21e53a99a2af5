// Desktop calls as the helper and the run host make them, for the tests of the X11 feed.
#pragma once
#include "compat/win32/windows_api.h"

#include <cstdint>
#include <vector>

namespace testing_support {

// The width of the desktop's only monitor, or -1 when it has none or several.
inline long monitorWidth()
{
    struct Found {
        int count = 0;
        long width = -1;
    } found;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR, HDC, LPRECT rect, LPARAM data) -> BOOL {
            auto* f = reinterpret_cast<Found*>(data);
            ++f->count;
            f->width = rect->right - rect->left;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.count == 1 ? found.width : -1;
}

// The screen's pixels of an area as StretchBlt copies them into a 24-bit DIB (rows bottom-up, BGR), as a
// screenshot takes them; false when the copy failed (the bitmap's bits as they were made, then), with the last
// error of the copy.
inline bool tryCopyScreen(int x, int y, int width, int height, std::vector<uint8_t>& out)
{
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    const bool copied = StretchBlt(memory, 0, 0, width, height, screen, x, y, width, height, SRCCOPY);
    const DWORD error = GetLastError();
    const size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    out.assign(static_cast<uint8_t*>(bits), static_cast<uint8_t*>(bits) + stride * height);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    SetLastError(error);
    return copied;
}

} // namespace testing_support
