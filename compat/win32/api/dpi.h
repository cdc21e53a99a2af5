// DPI awareness (SetProcessDPIAware, shcore's SetProcessDpiAwareness / GetDpiForMonitor types).
#pragma once
#include "compat/win32/api/types.h"

// shcore: per-monitor DPI (loaded at run time through "shcore.dll"; registered by the monitor stand-in).
enum MONITOR_DPI_TYPE { MDT_EFFECTIVE_DPI = 0, MDT_ANGULAR_DPI = 1, MDT_RAW_DPI = 2, MDT_DEFAULT = MDT_EFFECTIVE_DPI };
typedef HRESULT(WINAPI* GetDpiForMonitorFunction)(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpiX, UINT* dpiY);
