// The per-browser URL grabbers (Internet Explorer, Edge, Firefox, Chrome): the active tab through MSAA or
// UI Automation on the window the application grabber saw last, with a browser-specific second source.
#include "providers/win32/BrowserUrlGrabbers.h"

#include "core/RankedMutex.h"
#include "core/Log.h"
#include "core/StringUtil.h"
#include "platform/win32/Info.h"
#include "providers/FirefoxSessionReader.h"
#include "providers/HelperUrlGrabber.h"
#include "providers/win32/MSAA.h"
#include "providers/win32/UIA.h"
#include "providers/win32/WindowsApplicationGrabber.h"

#include <mutex>
#include <stdexcept>
#include <string>

namespace core::providers::windows {

namespace {

bool binaryEndsWith(const ApplicationInfo& application, const char* executable)
{
    return StringUtil::IEndsWith(application.binary, executable, std::locale());
}

std::string getWindowTitle()
{
    HWND window = WindowsApplicationGrabber::lastWindow();
    std::string title = MSAA::GetAccessibleName(window);
    if (!title.empty()) return title;
    WCHAR buffer[512] = {};
    SetLastError(0);
    if (GetWindowTextW(window, buffer, 512) > 0) return StringUtil::WideToUtf8(buffer);
    return {};
}

std::string getWindowClass()
{
    WCHAR buffer[128] = {};
    if (GetClassNameW(WindowsApplicationGrabber::lastWindow(), buffer, 128) > 0) return StringUtil::WideToUtf8(buffer);
    return {};
}

// Leading decimal number of the version, as std::stoi reads it; 0 when there is none or it does not fit.
int majorVersion(const std::string& version)
{
    try {
        return std::stoi(version, nullptr, 10);
    } catch (const std::exception&) {
        return 0;
    }
}

class WindowsChromeUrlGrabber : public impl::UrlGrabber {
public:
    bool matches(const ApplicationInfo& application) override { return binaryEndsWith(application, "chrome.exe"); }
    bool GetActiveUrl(GrabberInfo& info) override
    {
        if (!matches(info)) return false;
        MSAA::GetAccessibleChromeURL(WindowsApplicationGrabber::lastWindow(), info.url, info.title);
        return !info.url.empty();
    }
};

class WindowsEdgeUrlGrabber : public impl::UrlGrabber {
public:
    bool matches(const ApplicationInfo& application) override { return binaryEndsWith(application, "msedge.exe"); }
    bool GetActiveUrl(GrabberInfo& info) override
    {
        if (!matches(info)) return false;
        HWND window = WindowsApplicationGrabber::lastWindow();
        if (majorVersion(info.version) <= 105)
            UIA::GetEdgeURL(window, info.url, info.title);
        else
            MSAA::GetAccessibleEdgeURL(window, info.url, info.title);
        return !info.url.empty();
    }
};

class WindowsIEUrlGrabber : public impl::UrlGrabber {
public:
    bool matches(const ApplicationInfo& application) override { return binaryEndsWith(application, "iexplore.exe"); }
    bool GetActiveUrl(GrabberInfo& info) override
    {
        if (!matches(info)) return false;
        MSAA::GetAccessibleIEURL(WindowsApplicationGrabber::lastWindow(), info.url, info.title);
        if (!info.url.empty()) return true;
        LOG_DEBUG("Fallback to WM_GETTEXT");
        if (GetFromIEControls(info.url, info.title)) return true;
        if (info.url.empty()) info.title = getWindowTitle();
        return !info.url.empty();
    }

private:
    // The address edit control: IEFrame > WorkerW > ReBarWindow32 > Address Band Root > Edit.
    static bool GetFromIEControls(std::string& url, std::string& title)
    {
        HWND window = WindowsApplicationGrabber::lastWindow();
        if (getWindowClass() != "IEFrame") return false;
        for (const char* className : {"WorkerW", "ReBarWindow32", "Address Band Root", "Edit"}) {
            window = FindWindowExA(window, nullptr, className, nullptr);
            if (!window) return false;
        }
        WCHAR buffer[4096] = {};
        SendMessageW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer));
        url = StringUtil::WideToUtf8(buffer);
        LOG_DEBUG("Retrieved IE URL: " << url);
        title = getWindowTitle();
        return true;
    }
};

class WindowsFirefoxUrlGrabber : public impl::UrlGrabber {
public:
    WindowsFirefoxUrlGrabber() : sessions(Info::appDataPath() / "Mozilla" / "Firefox") {}

    bool matches(const ApplicationInfo& application) override { return binaryEndsWith(application, "firefox.exe"); }
    bool GetActiveUrl(GrabberInfo& info) override
    {
        if (!matches(info)) return false;
        MSAA::GetAccessibleFirefox(WindowsApplicationGrabber::lastWindow(), info.url, info.title);
        if (!info.url.empty()) return true;
        LOG_DEBUG("Fallback to session data");
        info.title = getWindowTitle();
        if (!info.title.empty() && info.url.empty()) {
            Kestrion::LockGuard lock(mutex); // the session reader's cache serves one grab at a time
            info.url = sessions.FindUrl(info.title);
        }
        return !info.url.empty();
    }

private:
    Kestrion::RankedMutex<> mutex{Kestrion::LockRank::UrlGrabberSession};
    FirefoxSessionReader sessions;
};

} // namespace

const std::vector<impl::UrlGrabber*>& browserUrlGrabbers()
{
    // Process-wide, in the order the dispatcher tries them; they live until the program ends.
    static auto* ie = new Helper<WindowsIEUrlGrabber, impl::UrlGrabber>();
    static auto* edge = new Helper<WindowsEdgeUrlGrabber, impl::UrlGrabber>();
    static auto* firefox = new Helper<WindowsFirefoxUrlGrabber, impl::UrlGrabber>();
    static auto* chrome = new Helper<WindowsChromeUrlGrabber, impl::UrlGrabber>();
    static const std::vector<impl::UrlGrabber*> grabbers{ie, edge, firefox, chrome};
    return grabbers;
}

} // namespace core::providers::windows
