#include "w32platform/W32Platform.h"

#include "compat/win32/windows_api.h"
#include "core/Log.h"
#include "platform/win32/Info.h"
#include "platform/win32/LocaleGuard.h"
#include "platform/win32/WindowsConsole.h"
#include "providers/GrabberInfo.h"
#include "providers/win32/WindowsApplicationGrabber.h"
#include "providers/win32/WindowsInput.h"
#include "providers/win32/WindowsScreenshot.h"
#include "providers/win32/WindowsUrlGrabber.h"

namespace {

using core::providers::windows::WindowsApplicationGrabber;
using core::providers::windows::WindowsInput;
using core::providers::windows::WindowsScreenshot;

W32Platform* instance = nullptr;
bool consoleBound = false; // once-flag of W32Platform::ToggleConsole

// The three providers, made in this order and destroyed in reverse at exit.
struct Providers {
    WindowsApplicationGrabber grabber;
    WindowsInput input;
    WindowsScreenshot screenshot;
};
Providers& providers()
{
    static Providers p;
    return p;
}

// This source's own shcore library with its three DPI functions.
Info::ShcoreLibrary& shcore()
{
    static Info::ShcoreLibrary library;
    return library;
}

// Built at program start, before main.
const bool builtAtStart = (providers(), shcore(), true);

// Every program that links the Windows platform also links the C-locale guard, whose start-up constructor
// then runs first in it.
// (Kept in the object file by "used": the reference is what pulls the guard out of the static library.)
__attribute__((used)) int (*const localeGuard)() = &LocaleGuard::Status;

} // namespace

W32Platform::W32Platform(const std::string& dataPath, const std::string& prefix, bool marker)
    : W32PlatformBase(dataPath, prefix, marker)
{
    (void)builtAtStart;
    instance = this;
    Info::selectDpiAwareness(shcore());
}

W32Platform::W32Platform(const std::string& prefix, bool marker) : W32Platform(std::string(), prefix, marker) {}

W32Platform::~W32Platform() = default;

W32Platform* W32Platform::Instance() { return instance; }

bool W32Platform::HasParentConsole() { return WindowsConsole::HasParentConsole(); }

void W32Platform::ToggleConsole() { WindowsConsole::ToggleConsole(consoleBound); }

void W32Platform::BackendStartup()
{
    auto& p = providers();
    p.input.init();
    p.grabber.init();
    p.screenshot.init();
}

void W32Platform::BackendShutdown()
{
    LOG_DEBUG("Platform preparing for shutdown");
    auto& p = providers();
    p.grabber.shutdown();
    p.input.shutdown();
    p.screenshot.shutdown();
    Kestrion::Platform::BackendShutdown();
}

void W32Platform::CaptureDesktop(Kestrion::PushScreenCallback callback)
{
    providers().screenshot.CaptureDesktop(callback);
}

bool W32Platform::GetActiveApplication(core::providers::impl::GrabberInfo& info, bool withUrl)
{
    auto& grabber = providers().grabber;
    core::providers::ApplicationInfo application = grabber.GetActiveApplication();
    info = core::providers::impl::GrabberInfo(application);
    if (withUrl) {
        core::providers::UrlInfo url = core::providers::windows::WindowsUrlGrabber::grabUrl(grabber, application);
        info.title = url.title;
        info.url = url.url;
    }
    return true;
}

bool W32Platform::IsScreenSaverRunning()
{
    BOOL running = FALSE;
    if (!SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0)) return false;
    return running != FALSE;
}

bool W32Platform::QueryInputActivity(bool& mouse, bool& keyboard)
{
    providers().input.GetActivity(mouse, keyboard);
    return true;
}
