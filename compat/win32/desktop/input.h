// Low-level input of the desktop model: injected key and mouse events with their flags and times, the
// last-input time, the desktop lock and the screen saver.
#pragma once
#include "compat/win32/api/types.h"
#include "compat/win32/api/user32.h"

#include <optional>

namespace compat::desktop {

struct KeyEvent {
    UINT message = WM_KEYDOWN; // the hook's wParam
    DWORD vkCode = 0x41;
    DWORD scanCode = 0x1E;
    DWORD flags = 0; // LLKHF_*
    std::optional<DWORD> time; // tick count of the event; the tick count at injection when not set
    ULONG_PTR extraInfo = 0;
};

struct MouseEvent {
    UINT message = WM_MOUSEMOVE; // the hook's wParam
    POINT pt{0, 0};
    DWORD mouseData = 0;
    DWORD flags = 0; // LLMHF_*
    std::optional<DWORD> time;
    ULONG_PTR extraInfo = 0;
};

// Puts an event into the desktop's input stream and returns, like SendInput. The stand-in's input thread
// then passes it through the low-level hook chain (newest hook first, each on its installing thread, from
// within that thread's GetMessageW/PeekMessageW); a hook that does not answer within the hook time-out is
// skipped. An event no hook swallowed becomes the last input (GetLastInputInfo).
void injectKey(const KeyEvent& event);
void injectMouse(const MouseEvent& event);
// Waits until every event injected so far has passed the hooks; false on time-out.
bool flushInput(DWORD timeoutMs = 10000);
// Number of installed low-level hooks of the kind (WH_KEYBOARD_LL, WH_MOUSE_LL).
int lowLevelHookCount(int idHook);
// How long the input thread waits for one hook procedure (default 5000 ms).
void setLowLevelHooksTimeout(DWORD milliseconds);

// The last-input time as GetLastInputInfo reports it.
void setLastInputTime(DWORD tickCount);

void setScreenSaverRunning(bool running);
void setScreenSaverActive(bool active); // the screen saver is enabled (SPI_GETSCREENSAVEACTIVE)
void setDesktopLocked(bool locked);

} // namespace compat::desktop
