// Device contexts, bitmaps and monitors (GDI and the monitor calls of user32), over the desktop model's
// monitors (compat/win32/desktop/monitors.h).
#pragma once
#include "compat/win32/api/types.h"

#define HORZRES 8
#define VERTRES 10
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define DESKTOPVERTRES 117
#define DESKTOPHORZRES 118
#define BI_RGB 0L
#define DIB_RGB_COLORS 0
#define HALFTONE 4
#define COLORONCOLOR 3
#define SRCCOPY 0x00CC0020u
// StretchBlt from a screen whose display went away.
#define ERROR_DEVICE_NOT_CONNECTED 1167L
#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<intptr_t>(-1)))

struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
struct RGBQUAD {
    BYTE rgbBlue, rgbGreen, rgbRed, rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

typedef BOOL(CALLBACK* MONITORENUMPROC)(HMONITOR, HDC, LPRECT, LPARAM);

// The screen's device context (window null) and its release.
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
// Calls the procedure for every monitor in enumeration order, with a device context for that monitor
// and its rectangle; ends early when the procedure answers FALSE (then the result is FALSE).
BOOL EnumDisplayMonitors(HDC dc, LPCRECT clip, MONITORENUMPROC procedure, LPARAM data);
int GetDeviceCaps(HDC dc, int index);

HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
int GetObjectW(HGDIOBJ object, int size, LPVOID buffer);
BOOL DeleteObject(HGDIOBJ object);
int SetStretchBltMode(HDC dc, int mode);
BOOL StretchBlt(HDC destination, int xDest, int yDest, int widthDest, int heightDest, HDC source, int xSource,
                int ySource, int widthSource, int heightSource, DWORD rop);
