// Windows of the desktop model: thread, process, class, text, children, focus; WinEvent firing.
#pragma once
#include "compat/win32/api/types.h"
#include "compat/win32/api/user32.h"
#include "compat/win32/desktop/versions.h"

#include <string>

namespace compat::desktop {

struct WindowSpec {
    DWORD processId = 0;
    // 0: the process's GUI thread (one made-up thread id per process, shared by its windows).
    DWORD threadId = 0;
    std::wstring className{};
    std::wstring text{};
    HWND parent = nullptr; // a child window; it inherits nothing from the parent
};

// Adds a window (last in its parent's child order) and returns its handle.
HWND addWindow(const WindowSpec& window);
// Removes the window and its descendants.
void removeWindow(HWND window);
void setWindowText(HWND window, const std::wstring& text);
// The thread id addWindow gives the windows of a process by default.
DWORD guiThreadOf(DWORD processId);

// Brings the window's top-level window to the front: it becomes the foreground window and the active and
// focused window of its thread. Fires EVENT_SYSTEM_FOREGROUND for it unless told not to. A null window
// clears the foreground.
void setForegroundWindow(HWND window, bool fireEvent = true);
// Gives the keyboard focus of the window's thread to the window (a child, for instance). Fires
// EVENT_OBJECT_FOCUS.
void setFocusWindow(HWND window);
// Leaves the thread without a focus window (its active window stays).
void clearFocus(DWORD threadId);

// Fires a WinEvent to every hook whose range and filters take it; returns how many were queued. The
// handlers run on their installing threads, from within GetMessageW/PeekMessageW. Thread and time default
// to the window's thread and the current tick count.
int fireWinEvent(DWORD event, HWND window, LONG idObject = OBJID_WINDOW, LONG idChild = CHILDID_SELF,
                 DWORD eventThread = 0, DWORD eventTimeMs = 0);
int winEventHookCount();

} // namespace compat::desktop
