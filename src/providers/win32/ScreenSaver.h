// Whether the screen saver runs now (input is not counted and no screenshot is taken while it does).
#pragma once
#include "compat/win32/windows_api.h"

namespace core::providers::windows {

inline bool ScreenSaverRunning()
{
    BOOL running = FALSE;
    return SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0) && running;
}

} // namespace core::providers::windows
