// DPI awareness: shcore's SetProcessDpiAwareness / GetProcessDpiAwareness / GetDpiForMonitor (exported by the
// stand-in module "shcore.dll", which tests can hide) and user32's older and newer awareness calls
// (exported by "user32.dll" too). The awareness is process state, settable by tests as a manifest would
// (compat/win32/desktop/processes.h): once set, it cannot be changed.
#pragma once
#include "compat/win32/api/types.h"

enum PROCESS_DPI_AWARENESS {
    PROCESS_DPI_UNAWARE = 0,
    PROCESS_SYSTEM_DPI_AWARE = 1,
    PROCESS_PER_MONITOR_DPI_AWARE = 2,
};

enum MONITOR_DPI_TYPE {
    MDT_EFFECTIVE_DPI = 0,
    MDT_ANGULAR_DPI = 1,
    MDT_RAW_DPI = 2,
    MDT_DEFAULT = MDT_EFFECTIVE_DPI,
};

// shcore. E_ACCESSDENIED when the awareness was already set (by a manifest or an earlier call).
HRESULT SetProcessDpiAwareness(PROCESS_DPI_AWARENESS value);
// The awareness of the process behind the handle (null: the calling process).
HRESULT GetProcessDpiAwareness(HANDLE process, PROCESS_DPI_AWARENESS* value);
// 96 for a DPI-unaware process, else the monitor's DPI. E_INVALIDARG for a null monitor or output.
HRESULT GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpiX, UINT* dpiY);

// user32.
KESTRION_DECLARE_HANDLE(DPI_AWARENESS_CONTEXT);
#define DPI_AWARENESS_CONTEXT_UNAWARE (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<intptr_t>(-1)))
#define DPI_AWARENESS_CONTEXT_SYSTEM_AWARE (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<intptr_t>(-2)))
#define DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<intptr_t>(-3)))
#define DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 (reinterpret_cast<DPI_AWARENESS_CONTEXT>(static_cast<intptr_t>(-4)))
// System awareness; FALSE only when the call is switched to fail (a fixed awareness stays as it is).
BOOL SetProcessDPIAware();
BOOL IsProcessDPIAware();
// FALSE with ERROR_ACCESS_DENIED when the awareness was already set.
BOOL SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT value);
UINT GetDpiForSystem();
