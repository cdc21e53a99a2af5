// Windows, messages, hooks, WinEvent, input, desktops, screen saver.
// Message queues are per thread and made by the thread's first message or hook call (GetMessageW,
// PeekMessageW, SetWindowsHookExW, SetWinEventHook); posting to a thread without one fails. Low-level hooks
// and out-of-context WinEvent handlers run on the installing thread, from within its GetMessageW/PeekMessageW.
// The windows are those of the desktop model (compat/win32/desktop/windows.h).
#pragma once
#include "compat/win32/api/types.h"

#ifndef ERROR_NOACCESS
#define ERROR_NOACCESS 998L
#endif
#ifndef ERROR_INVALID_HOOK_HANDLE
#define ERROR_INVALID_HOOK_HANDLE 1404L
#endif
#ifndef ERROR_INVALID_HOOK_FILTER
#define ERROR_INVALID_HOOK_FILTER 1426L
#endif
#ifndef ERROR_INVALID_FILTER_PROC
#define ERROR_INVALID_FILTER_PROC 1427L
#endif
#ifndef ERROR_GLOBAL_ONLY_HOOK
#define ERROR_GLOBAL_ONLY_HOOK 1429L
#endif

// ---- Messages ----
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

#define WM_NULL 0x0000u
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_SYSKEYDOWN 0x0104u
#define WM_SYSKEYUP 0x0105u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_RBUTTONDOWN 0x0204u
#define WM_RBUTTONUP 0x0205u
#define WM_MBUTTONDOWN 0x0207u
#define WM_MBUTTONUP 0x0208u
#define WM_MOUSEWHEEL 0x020Au
#define WM_MOUSEHWHEEL 0x020Eu
#define WM_XBUTTONDOWN 0x020Bu
#define WM_XBUTTONUP 0x020Cu
#define XBUTTON1 0x0001u
#define XBUTTON2 0x0002u
#define WHEEL_DELTA 120
#define WM_USER 0x0400u
#define WM_APP 0x8000u

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

// Returns >0 for a message, 0 for WM_QUIT, -1 on error.
BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
// Fails with ERROR_INVALID_THREAD_ID when the thread has no message queue (yet).
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// A null window posts to the calling thread.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
// Answers WM_GETTEXT, WM_GETTEXTLENGTH and WM_SETTEXT for windows of the desktop model; 0 for the rest.
LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- Low-level hooks ----
typedef LRESULT (*HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);

#define WH_KEYBOARD_LL 13
#define WH_MOUSE_LL 14
#define HC_ACTION 0

struct KBDLLHOOKSTRUCT {
    DWORD vkCode;
    DWORD scanCode;
    DWORD flags;
    DWORD time;
    ULONG_PTR dwExtraInfo;
};
typedef KBDLLHOOKSTRUCT* PKBDLLHOOKSTRUCT;
typedef KBDLLHOOKSTRUCT* LPKBDLLHOOKSTRUCT;

struct MSLLHOOKSTRUCT {
    POINT pt;
    DWORD mouseData;
    DWORD flags;
    DWORD time;
    ULONG_PTR dwExtraInfo;
};
typedef MSLLHOOKSTRUCT* PMSLLHOOKSTRUCT;
typedef MSLLHOOKSTRUCT* LPMSLLHOOKSTRUCT;

#define LLKHF_EXTENDED 0x01u
#define LLKHF_LOWER_IL_INJECTED 0x02u
#define LLKHF_INJECTED 0x10u
#define LLKHF_ALTDOWN 0x20u
#define LLKHF_UP 0x80u
#define LLMHF_INJECTED 0x01u
#define LLMHF_LOWER_IL_INJECTED 0x02u

// Only the low-level hooks, which are global (thread id 0).
HHOOK SetWindowsHookExW(int idHook, HOOKPROC proc, HINSTANCE module, DWORD threadId);
BOOL UnhookWindowsHookEx(HHOOK hook);
// Inside a hook procedure: passes the event to the next hook of the chain and returns its result;
// elsewhere 0. The hook argument is ignored, as on current Windows.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

// ---- WinEvent ----
typedef void (*WINEVENTPROC)(HWINEVENTHOOK hook, DWORD event, HWND window, LONG idObject, LONG idChild,
                             DWORD idEventThread, DWORD eventTimeMs);

#define EVENT_MIN 0x00000001u
#define EVENT_MAX 0x7FFFFFFFu
#define EVENT_SYSTEM_SOUND 0x0001u
#define EVENT_SYSTEM_ALERT 0x0002u
#define EVENT_SYSTEM_FOREGROUND 0x0003u
#define EVENT_SYSTEM_MENUSTART 0x0004u
#define EVENT_SYSTEM_MENUEND 0x0005u
#define EVENT_SYSTEM_MENUPOPUPSTART 0x0006u
#define EVENT_SYSTEM_MENUPOPUPEND 0x0007u
#define EVENT_SYSTEM_CAPTURESTART 0x0008u
#define EVENT_SYSTEM_CAPTUREEND 0x0009u
#define EVENT_SYSTEM_MOVESIZESTART 0x000Au
#define EVENT_SYSTEM_MOVESIZEEND 0x000Bu
#define EVENT_SYSTEM_MINIMIZESTART 0x0016u
#define EVENT_SYSTEM_MINIMIZEEND 0x0017u
#define EVENT_OBJECT_CREATE 0x8000u
#define EVENT_OBJECT_DESTROY 0x8001u
#define EVENT_OBJECT_FOCUS 0x8005u
#define EVENT_OBJECT_NAMECHANGE 0x800Cu

#define WINEVENT_OUTOFCONTEXT 0x0000u
#define WINEVENT_SKIPOWNTHREAD 0x0001u
#define WINEVENT_SKIPOWNPROCESS 0x0002u
#define WINEVENT_INCONTEXT 0x0004u

#define OBJID_WINDOW 0
#define OBJID_CLIENT (-4)
#define CHILDID_SELF 0

// Out-of-context only: an in-context request is served the same way (the desktop model's windows have
// no code of their own to run a handler in).
HWINEVENTHOOK SetWinEventHook(DWORD eventMin, DWORD eventMax, HMODULE module, WINEVENTPROC proc, DWORD idProcess,
                              DWORD idThread, DWORD flags);
BOOL UnhookWinEvent(HWINEVENTHOOK hook);

// ---- Windows ----
typedef BOOL (*WNDENUMPROC)(HWND window, LPARAM lParam);

struct GUITHREADINFO {
    DWORD cbSize;
    DWORD flags;
    HWND hwndActive;
    HWND hwndFocus;
    HWND hwndCapture;
    HWND hwndMenuOwner;
    HWND hwndMoveSize;
    HWND hwndCaret;
    RECT rcCaret;
};
typedef GUITHREADINFO* PGUITHREADINFO;
typedef GUITHREADINFO* LPGUITHREADINFO;

#define GA_PARENT 1u
#define GA_ROOT 2u
#define GA_ROOTOWNER 3u

HWND GetForegroundWindow();
// Thread id 0 stands for the foreground thread. cbSize must be sizeof(GUITHREADINFO).
BOOL GetGUIThreadInfo(DWORD threadId, PGUITHREADINFO info);
// The window's thread id (0 for an invalid window); its process id into *processId when not null.
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);
BOOL IsWindow(HWND window);
HWND GetParent(HWND window);
HWND GetAncestor(HWND window, UINT flags);
// Every descendant of the parent (the top-level windows for a null parent), depth first, until proc
// answers FALSE.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam);
BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam);
// Direct children of parent (top-level windows for a null parent) after childAfter; class and title
// compare without regard to case; null matches any.
HWND FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName);
HWND FindWindowExW(HWND parent, HWND childAfter, LPCWSTR className, LPCWSTR windowName);
// Copies at most maxCount-1 characters and a terminator; returns the characters copied (0 on failure).
int GetClassNameW(HWND window, LPWSTR buffer, int maxCount);
int GetWindowTextW(HWND window, LPWSTR buffer, int maxCount);
int GetWindowTextLengthW(HWND window);

// ---- Input, screen saver, desktops ----
struct LASTINPUTINFO {
    UINT cbSize;
    DWORD dwTime;
};
typedef LASTINPUTINFO* PLASTINPUTINFO;

// Tick count of the last input event; cbSize must be sizeof(LASTINPUTINFO).
BOOL GetLastInputInfo(PLASTINPUTINFO info);

#define SPI_GETSCREENSAVEACTIVE 0x0010u
#define SPI_GETSCREENSAVERRUNNING 0x0072u
BOOL SystemParametersInfoW(UINT action, UINT uiParam, PVOID pvParam, UINT winIni);

#define DESKTOP_READOBJECTS 0x0001u
#define DESKTOP_CREATEWINDOW 0x0002u
#define DESKTOP_ENUMERATE 0x0040u
#define DESKTOP_SWITCHDESKTOP 0x0100u
#define DF_ALLOWOTHERACCOUNTHOOK 0x0001u

// The desktops "Default" and "Winlogon". SwitchDesktop fails while the workstation is locked or the
// screen saver runs, as it does on Windows.
HDESK OpenDesktopW(LPCWSTR name, DWORD flags, BOOL inherit, ACCESS_MASK access);
HDESK OpenInputDesktop(DWORD flags, BOOL inherit, ACCESS_MASK access);
BOOL SwitchDesktop(HDESK desktop);
BOOL CloseDesktop(HDESK desktop);
