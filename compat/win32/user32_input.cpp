// Last-input time, screen saver and desktops of the desktop model.
#include "compat/win32/api/user32.h"
#include "compat/win32/desktop/input.h"
#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/input_stream.h"
#include "compat/win32/internal/kernel_object.h"
#include "compat/win32/internal/x11_feed.h"

#include <atomic>
#include <cstdint>
#include <cwctype>
#include <string>

namespace {

struct InputState {
    std::atomic<DWORD> lastInput{0};
    std::atomic<bool> screenSaverRunning{false};
    std::atomic<bool> screenSaverActive{false};
    std::atomic<bool> locked{false};
};
InputState& state()
{
    static InputState* s = new InputState;
    return *s;
}

void resetState()
{
    auto& s = state();
    s.lastInput.store(0);
    s.screenSaverRunning.store(false);
    s.screenSaverActive.store(false);
    s.locked.store(false);
}

[[maybe_unused]] const bool registered = (compat::registerReset(&resetState), true);

class Desktop : public compat::KernelObject {
public:
    Desktop(std::wstring name, ACCESS_MASK access) : name(std::move(name)), access(access) {}
    const std::wstring name;
    const ACCESS_MASK access;
};

bool equalsNoCase(const std::wstring& a, const wchar_t* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i] != 0; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    return i == a.size() && b[i] == 0;
}

HDESK openDesktop(const wchar_t* name, ACCESS_MASK access)
{
    return reinterpret_cast<HDESK>(compat::registerHandle(std::make_shared<Desktop>(name, access)));
}

} // namespace

namespace compat::user32 {
void noteInput(DWORD time) { state().lastInput.store(time); }

void noteServerInput(DWORD time, DWORD slack)
{
    const DWORD last = state().lastInput.load();
    if (last == 0 || static_cast<int32_t>(time - last) > static_cast<int32_t>(slack)) state().lastInput.store(time);
}
} // namespace compat::user32

BOOL GetLastInputInfo(PLASTINPUTINFO info)
{
    if (compat::shouldFail("GetLastInputInfo")) return FALSE;
    if (info == nullptr || info->cbSize != sizeof(LASTINPUTINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    compat::x11::startIfPresent();
    compat::x11::refreshIdle();
    info->dwTime = state().lastInput.load();
    return TRUE;
}

BOOL SystemParametersInfoW(UINT action, UINT, PVOID pvParam, UINT)
{
    if (compat::shouldFail("SystemParametersInfoW")) return FALSE;
    switch (action) {
    case SPI_GETSCREENSAVERRUNNING:
    case SPI_GETSCREENSAVEACTIVE:
        if (pvParam == nullptr) {
            SetLastError(ERROR_NOACCESS);
            return FALSE;
        }
        compat::x11::startIfPresent();
        compat::x11::refreshIdle();
        *static_cast<BOOL*>(pvParam) =
            (action == SPI_GETSCREENSAVERRUNNING ? state().screenSaverRunning : state().screenSaverActive).load()
            ? TRUE
            : FALSE;
        return TRUE;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
    }
}

HDESK OpenDesktopW(LPCWSTR name, DWORD, BOOL, ACCESS_MASK access)
{
    if (compat::shouldFail("OpenDesktopW")) return nullptr;
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const std::wstring desktop(name);
    if (!equalsNoCase(desktop, L"Default") && !equalsNoCase(desktop, L"Winlogon")) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return openDesktop(name, access);
}

HDESK OpenInputDesktop(DWORD, BOOL, ACCESS_MASK access)
{
    if (compat::shouldFail("OpenInputDesktop")) return nullptr;
    // While locked the input desktop is the secure one, which a user's program cannot open.
    if (state().locked.load()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return openDesktop(L"Default", access);
}

BOOL SwitchDesktop(HDESK handle)
{
    if (compat::shouldFail("SwitchDesktop")) return FALSE;
    auto desktop = compat::lookupHandleAs<Desktop>(reinterpret_cast<HANDLE>(handle));
    if (!desktop) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const auto& s = state();
    if ((desktop->access & DESKTOP_SWITCHDESKTOP) == 0 || s.locked.load() || s.screenSaverRunning.load() ||
        !equalsNoCase(desktop->name, L"Default")) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return TRUE;
}

BOOL CloseDesktop(HDESK handle)
{
    if (compat::shouldFail("CloseDesktop")) return FALSE;
    if (!compat::lookupHandleAs<Desktop>(reinterpret_cast<HANDLE>(handle)) ||
        !compat::releaseHandle(reinterpret_cast<HANDLE>(handle))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

namespace compat::desktop {

void setLastInputTime(DWORD tickCount) { state().lastInput.store(tickCount); }
void setScreenSaverRunning(bool running) { state().screenSaverRunning.store(running); }
void setScreenSaverActive(bool active) { state().screenSaverActive.store(active); }
void setDesktopLocked(bool locked) { state().locked.store(locked); }

} // namespace compat::desktop
