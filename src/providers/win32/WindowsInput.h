// Keyboard and mouse activity through low-level hooks installed by a dedicated input thread.
#pragma once
#include "compat/win32/windows_api.h"
#include "providers/Interfaces.h"

#include <string>

namespace core::providers::windows {

// All state is process-wide: one input thread and one set of counters however many objects exist.
class WindowsInput : public InputProvider {
public:
    std::string name() override { return "WinAPI"; }
    // Starts the input thread when needed, then answers whether mouse and keyboard input happened since the
    // previous query. Always true, also when the thread cannot be started.
    bool GetActivity(bool& mouse, bool& keyboard) override;
    bool isScreenSaverActive() override;

    // The hooks are installed by the first query, not here.
    bool init() { return true; }
    // Stops the input thread; a later query starts it again.
    bool shutdown();
};

// Classification of one input event; also the index of its counter.
enum : unsigned {
    INPUT_LOWER_IL_INJECTED = 0x001,
    INPUT_INJECTED = 0x010,
    INPUT_REAL = 0x100,
};

bool StartTrackingActivity();
bool StopTrackingActivity();
// Sets both outputs for the interval since the previous call and resets the counting.
void GetActivity(bool& mouse, bool& keyboard);
DWORD InputThreadProc(LPVOID);
LRESULT KeyboardHookProc(int code, WPARAM wParam, LPARAM lParam);
LRESULT MouseHookProc(int code, WPARAM wParam, LPARAM lParam);
bool ScreenSaverRunning();
bool DesktopLockedOrScreenSaver();
// True when the tick-count time lies more than 0 and less than limit milliseconds in the past (wrapping).
bool TickIsRecent(DWORD time, DWORD limit);

} // namespace core::providers::windows
