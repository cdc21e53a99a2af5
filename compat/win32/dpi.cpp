// DPI awareness of the process (shcore.dll and user32.dll) and the monitors' DPI.
#include "compat/win32/api/dpi.h"
#include "compat/win32/desktop/modules.h"
#include "compat/win32/desktop/processes.h"
#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/monitor_dpi.h"

#include <mutex>

namespace {

struct DpiState {
    std::mutex mutex;
    int awareness = PROCESS_DPI_UNAWARE;
    bool fixed = false;
    UINT monitorDpi = 96;
};

DpiState& state()
{
    static DpiState* s = new DpiState;
    return *s;
}

void resetDpi()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.awareness = PROCESS_DPI_UNAWARE;
    s.fixed = false;
    s.monitorDpi = 96;
}

// Sets the awareness once; false when it was fixed before.
bool setOnce(int awareness)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.fixed) return false;
    s.awareness = awareness;
    s.fixed = true;
    return true;
}

const bool registered = [] {
    compat::registerReset(&resetDpi);
    compat::registerModuleExports("shcore.dll",
                                  {{"SetProcessDpiAwareness", compat::asProc(&SetProcessDpiAwareness)},
                                   {"GetProcessDpiAwareness", compat::asProc(&GetProcessDpiAwareness)},
                                   {"GetDpiForMonitor", compat::asProc(&GetDpiForMonitor)}});
    compat::registerModuleExports("user32.dll",
                                  {{"SetProcessDPIAware", compat::asProc(&SetProcessDPIAware)},
                                   {"IsProcessDPIAware", compat::asProc(&IsProcessDPIAware)},
                                   {"SetProcessDpiAwarenessContext", compat::asProc(&SetProcessDpiAwarenessContext)},
                                   {"GetDpiForSystem", compat::asProc(&GetDpiForSystem)}});
    return true;
}();

} // namespace

namespace compat::desktop {

void setProcessDpiAwareness(int awareness, bool fixed)
{
    (void)registered;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.awareness = awareness;
    s.fixed = fixed;
}

int processDpiAwareness()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.awareness;
}

void setMonitorDpi(UINT dpi)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.monitorDpi = dpi;
}

} // namespace compat::desktop

HRESULT SetProcessDpiAwareness(PROCESS_DPI_AWARENESS value)
{
    if (compat::shouldFail("SetProcessDpiAwareness")) return E_FAIL;
    if (value < PROCESS_DPI_UNAWARE || value > PROCESS_PER_MONITOR_DPI_AWARE) return E_INVALIDARG;
    return setOnce(value) ? S_OK : E_ACCESSDENIED;
}

HRESULT GetProcessDpiAwareness(HANDLE, PROCESS_DPI_AWARENESS* value)
{
    if (compat::shouldFail("GetProcessDpiAwareness")) return E_FAIL;
    if (!value) return E_INVALIDARG;
    *value = static_cast<PROCESS_DPI_AWARENESS>(compat::desktop::processDpiAwareness());
    return S_OK;
}

HRESULT GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE, UINT* dpiX, UINT* dpiY)
{
    if (compat::shouldFail("GetDpiForMonitor")) return E_FAIL;
    if (!monitor || !dpiX || !dpiY) return E_INVALIDARG;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    UINT dpi = s.monitorDpi;
    compat::monitorDpi(monitor, dpi); // a monitor of the model carries its own
    if (s.awareness == PROCESS_DPI_UNAWARE) dpi = 96;
    *dpiX = dpi;
    *dpiY = dpi;
    return S_OK;
}

BOOL SetProcessDPIAware()
{
    if (compat::shouldFail("SetProcessDPIAware")) return FALSE;
    setOnce(PROCESS_SYSTEM_DPI_AWARE);
    return TRUE;
}

BOOL IsProcessDPIAware() { return compat::desktop::processDpiAwareness() != PROCESS_DPI_UNAWARE; }

BOOL SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT value)
{
    if (compat::shouldFail("SetProcessDpiAwarenessContext")) return FALSE;
    int awareness = value == DPI_AWARENESS_CONTEXT_UNAWARE ? PROCESS_DPI_UNAWARE
        : value == DPI_AWARENESS_CONTEXT_SYSTEM_AWARE      ? PROCESS_SYSTEM_DPI_AWARE
        : value == DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE || value == DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2
        ? PROCESS_PER_MONITOR_DPI_AWARE
        : -1;
    if (awareness < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!setOnce(awareness)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

UINT GetDpiForSystem()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.awareness == PROCESS_DPI_UNAWARE ? 96 : s.monitorDpi;
}
