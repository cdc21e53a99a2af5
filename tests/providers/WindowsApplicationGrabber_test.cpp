// The foreground application through the stand-in's windows, processes, version resources and packages.
#include "providers/win32/WindowsApplicationGrabber.h"
#include "providers/win32/WindowsUrlGrabber.h"

#include "common/LogCapture.h"
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using core::providers::ApplicationInfo;
using core::providers::windows::WindowsApplicationGrabber;
using testing_support::LogCapture;
namespace desktop = compat::desktop;

const std::wstring FrameHost = L"C:\\Windows\\System32\\ApplicationFrameHost.exe";
const std::wstring Calculator =
    L"C:\\Program Files\\WindowsApps\\Microsoft.WindowsCalculator_11.2.3.4_x64__8wekyb3d8bbwe\\CalculatorApp.exe";
const desktop::PackageIdentity CalculatorPackage{
    .name = L"Microsoft.WindowsCalculator", .major = 11, .minor = 2, .build = 3, .revision = 4};

std::string utf8(const std::wstring& text) { return std::string(text.begin(), text.end()); }

HWND window(DWORD pid, HWND parent = nullptr)
{
    return desktop::addWindow({.processId = pid, .className = L"Window", .parent = parent});
}

HWND withVersion(const std::wstring& path, const std::wstring& name, const std::wstring& version)
{
    desktop::setVersionString(path, L"040904E4", L"ProductName", name);
    desktop::setVersionString(path, L"040904E4", L"ProductVersion", version);
    return window(desktop::addProcess(path));
}

// A frame-host window whose first child is the host's own and whose second belongs to the app.
HWND frameHostWindow(DWORD appPid)
{
    HWND frame = window(desktop::addProcess(FrameHost));
    DWORD host = 0;
    GetWindowThreadProcessId(frame, &host);
    window(host, frame);
    if (appPid != 0) window(appPid, frame);
    return frame;
}

class WindowsApplicationGrabberTest : public ::testing::Test {
protected:
    void SetUp() override { desktop::reset(); }
    void TearDown() override { desktop::reset(); }

    // Brings the window to the front (without a WinEvent) and asks for the application, which looks
    // afresh: no hook runs in this process.
    ApplicationInfo front(HWND w)
    {
        desktop::setForegroundWindow(w, false);
        return grabber.GetActiveApplication();
    }

    LogCapture log{Log::TRACE};
    WindowsApplicationGrabber grabber;
};

TEST_F(WindowsApplicationGrabberTest, WindowProcessVersionAndPackageMakeTheApplication)
{
    struct Case {
        const char* label;
        std::function<HWND()> setUp;
        ApplicationInfo expected;
    } cases[] = {
        {"version resource",
         [] { return withVersion(L"C:\\Program Files\\Editor\\editor.exe", L"Editor", L"2.5.1"); },
         {"", "Editor", "C:\\Program Files\\Editor\\editor.exe", "2.5.1"}},
        {"string table of another language through the translation table",
         [] {
             const std::wstring path = L"C:\\Tools\\rechner.exe";
             desktop::setVersionTranslations(path, {{0x0407, 0x04B0}, {0x0409, 0x04B0}});
             desktop::setVersionString(path, L"040904b0", L"ProductName", L"Calculator");
             desktop::setVersionString(path, L"040704b0", L"ProductName", L"Rechner");
             desktop::setVersionString(path, L"040704b0", L"ProductVersion", L"3.0");
             return window(desktop::addProcess(path));
         },
         {"", "Rechner", "C:\\Tools\\rechner.exe", "3.0"}},
        {"no version resource",
         [] { return window(desktop::addProcess(L"C:\\bare.exe")); },
         {"", "", "C:\\bare.exe", ""}},
        {"inaccessible process",
         [] { return window(desktop::addProcess(L"C:\\Windows\\secure.exe", 0, false)); },
         {"", "", "", ""}},
        {"process gone", [] { return window(0x7FFFFFF0); }, {"", "", "", ""}},
        {"package identity wins over the version resource",
         [] {
             HWND w = withVersion(Calculator, L"Resource Name", L"9.9.9.9");
             DWORD pid = 0;
             GetWindowThreadProcessId(w, &pid);
             desktop::setProcessPackage(pid, CalculatorPackage);
             return w;
         },
         {"", "Microsoft.WindowsCalculator", utf8(Calculator), "11.2.3"}},
        {"frame host: the hosted app",
         [] {
             const DWORD app = desktop::addProcess(Calculator);
             desktop::setProcessPackage(app, CalculatorPackage);
             return frameHostWindow(app);
         },
         {"", "Microsoft.WindowsCalculator", utf8(Calculator), "11.2.3"}},
        {"frame host without an app window", [] { return frameHostWindow(0); }, {"", "", "", ""}},
        {"frame host with an inaccessible app",
         [] { return frameHostWindow(desktop::addProcess(Calculator, 0, false)); },
         {"", "", "", ""}},
        {"frame host name compared with case",
         [] { return window(desktop::addProcess(L"C:\\Windows\\System32\\applicationframehost.exe")); },
         {"", "", "C:\\Windows\\System32\\applicationframehost.exe", ""}},
        {"version resource over 4096 bytes is read from its start",
         [] {
             const std::wstring path = L"C:\\big.exe";
             desktop::setVersionString(path, L"040904E4", L"ProductName", L"Big");
             desktop::addVersionPadding(path, 6000);
             desktop::setVersionString(path, L"040904E4", L"ProductVersion", L"1.0");
             return window(desktop::addProcess(path));
         },
         {"", "Big", "C:\\big.exe", ""}},
    };
    for (const auto& c : cases) {
        // Another application first, so that every case is a change of process.
        front(withVersion(L"C:\\Windows\\explorer.exe", L"Explorer", L"10.0"));
        const ApplicationInfo got = front(c.setUp());
        EXPECT_EQ(c.expected.id, got.id) << c.label;
        EXPECT_EQ(c.expected.name, got.name) << c.label;
        EXPECT_EQ(c.expected.binary, got.binary) << c.label;
        EXPECT_EQ(c.expected.version, got.version) << c.label;
    }
    EXPECT_EQ(1, LogCapture::count("Unable to access process: 5"));
    EXPECT_EQ(1, LogCapture::count("Unable to access process: 87"));
    EXPECT_EQ(1, LogCapture::count("Unable to read UWP child process from parent process: "));
    EXPECT_EQ(1, LogCapture::count("Unable to access UWP process: 5"));
    EXPECT_TRUE(LogCapture::has("Version information may be truncated for : C:\\big.exe"));
    EXPECT_TRUE(LogCapture::has("id:  name: Editor binary: C:\\Program Files\\Editor\\editor.exe version: 2.5.1"));
    EXPECT_TRUE(LogCapture::has("id:  name:  binary: C:\\bare.exe version: Unknown"));
}

TEST_F(WindowsApplicationGrabberTest, FocusWithinOneProcessMovesTheWindowOnly)
{
    HWND main = withVersion(L"C:\\app.exe", L"App", L"1");
    DWORD pid = 0;
    GetWindowThreadProcessId(main, &pid);
    HWND second = window(pid);
    front(withVersion(L"C:\\other.exe", L"Other", L"1"));
    LogCapture::clear();

    EXPECT_EQ("App", front(main).name);
    EXPECT_EQ(main, WindowsApplicationGrabber::lastWindow());
    EXPECT_EQ("App", front(second).name);
    EXPECT_EQ(second, WindowsApplicationGrabber::lastWindow());
    EXPECT_EQ(1, LogCapture::count("Active process: "));

    // The focused child is the window looked at.
    HWND child = window(pid, second);
    desktop::setFocusWindow(child);
    grabber.refresh();
    EXPECT_EQ(child, WindowsApplicationGrabber::lastWindow());
}

TEST_F(WindowsApplicationGrabberTest, AFailedLookupIsReportedOnceAndNotRemembered)
{
    front(withVersion(L"C:\\app.exe", L"App", L"1"));
    const DWORD hidden = desktop::addProcess(L"C:\\hidden.exe", 0, false);
    HWND w = window(hidden);
    EXPECT_EQ("", front(w).binary);
    EXPECT_EQ(nullptr, WindowsApplicationGrabber::lastWindow());
    LogCapture::clear();
    EXPECT_EQ("", front(window(desktop::addProcess(L"C:\\hidden2.exe", 0, false))).binary);
    EXPECT_EQ(0, LogCapture::count("Active process: ")); // pid 0 again: nothing reported

    desktop::setProcessAccessible(hidden, true);
    EXPECT_EQ("C:\\hidden.exe", front(w).binary);

    // Back to the window in front before a failed lookup: it is reported again.
    EXPECT_EQ("", front(window(desktop::addProcess(L"C:\\hidden3.exe", 0, false))).binary);
    EXPECT_EQ("C:\\hidden.exe", front(w).binary);
    EXPECT_EQ(w, WindowsApplicationGrabber::lastWindow());
}

TEST_F(WindowsApplicationGrabberTest, WithoutAForegroundWindowNothingChanges)
{
    front(withVersion(L"C:\\app.exe", L"App", L"1"));
    desktop::setForegroundWindow(nullptr, false);
    EXPECT_EQ("App", grabber.GetActiveApplication().name);
    desktop::failCall("GetGUIThreadInfo", ERROR_ACCESS_DENIED); // falls back on the foreground window
    EXPECT_EQ("Two", front(withVersion(L"C:\\two.exe", L"Two", L"2")).name);
}

TEST_F(WindowsApplicationGrabberTest, GrabUrlWithoutABrowserGrabberFindsNothing)
{
    const ApplicationInfo app = front(withVersion(L"C:\\chrome.exe", L"Chrome", L"120"));
    const auto url = core::providers::windows::WindowsUrlGrabber::grabUrl(grabber, app);
    EXPECT_TRUE(url.title.empty());
    EXPECT_TRUE(url.url.empty());
}

void pump()
{
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

// Runs in a child process: which events were seen is process-wide and never cleared.
int followTheWinEventHook()
{
    WindowsApplicationGrabber grabber;
    grabber.init();
    if (desktop::winEventHookCount() != 1) return 1;
    HWND a = withVersion(L"C:\\a.exe", L"A", L"1");
    HWND b = withVersion(L"C:\\b.exe", L"B", L"1");
    HWND c = withVersion(L"C:\\c.exe", L"C", L"1");
    desktop::setForegroundWindow(a);
    pump();
    if (grabber.GetActiveApplication().name != "A") return 2;

    // The request above consumed the initial retry: requests now answer what the hook reported.
    desktop::setForegroundWindow(b, false);
    if (grabber.GetActiveApplication().name != "A") return 3;
    desktop::fireWinEvent(EVENT_SYSTEM_MENUSTART, b); // ignored kind
    pump();
    if (grabber.GetActiveApplication().name != "A") return 4;
    desktop::fireWinEvent(EVENT_SYSTEM_MINIMIZEEND, b);
    pump();
    if (grabber.GetActiveApplication().name != "B") return 5;

    // A failed lookup makes the next request retry.
    const DWORD hidden = desktop::addProcess(L"C:\\hidden.exe", 0, false);
    HWND h = window(hidden);
    desktop::setForegroundWindow(h);
    pump();
    if (!grabber.GetActiveApplication().binary.empty()) return 6;
    desktop::setProcessAccessible(hidden, true);
    if (grabber.GetActiveApplication().binary != "C:\\hidden.exe") return 7;

    grabber.shutdown();
    if (desktop::winEventHookCount() != 0) return 8;
    desktop::setForegroundWindow(c);
    pump();
    if (grabber.GetActiveApplication().binary != "C:\\hidden.exe") return 9;
    return 0;
}

int firstRequestRefreshesAfterAnEvent()
{
    WindowsApplicationGrabber grabber;
    HWND a = withVersion(L"C:\\a.exe", L"A", L"1");
    HWND b = withVersion(L"C:\\b.exe", L"B", L"1");
    grabber.init();
    desktop::setForegroundWindow(a);
    pump(); // the event reports A
    desktop::setForegroundWindow(b, false);
    if (grabber.GetActiveApplication().name != "B") return 1; // the lookup-failed flag starts set
    desktop::setForegroundWindow(a, false);
    if (grabber.GetActiveApplication().name != "B") return 2; // from now on the hook reports
    return 0;
}

int aHookThatCannotBeInstalledLeavesRefreshing()
{
    LogCapture log{Log::TRACE};
    desktop::failCall("SetWinEventHook", ERROR_ACCESS_DENIED);
    WindowsApplicationGrabber grabber;
    grabber.init();
    if (LogCapture::count("Failed to install win hook : 5") != 1) return 1;
    desktop::setForegroundWindow(withVersion(L"C:\\a.exe", L"A", L"1"), false);
    if (grabber.GetActiveApplication().name != "A") return 2;
    desktop::setForegroundWindow(withVersion(L"C:\\b.exe", L"B", L"1"), false);
    if (grabber.GetActiveApplication().name != "B") return 3;
    return 0;
}

int withoutGetPackageIdThePackageIsNotRead()
{
    desktop::hideFunction("kernel32.dll", "GetPackageId");
    WindowsApplicationGrabber grabber;
    HWND w = withVersion(Calculator, L"Calculator", L"11.2.3.4");
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    desktop::setProcessPackage(pid, CalculatorPackage);
    desktop::setForegroundWindow(w, false);
    const ApplicationInfo app = grabber.GetActiveApplication();
    return app.name == "Calculator" && app.version == "11.2.3.4" ? 0 : 1;
}

// No grabber exists in the parent when these start: the first one loads the package function.
TEST(WindowsApplicationGrabberIsolatedTest, HookAndPackageFunction)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(followTheWinEventHook()), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(firstRequestRefreshesAfterAnEvent()), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(aHookThatCannotBeInstalledLeavesRefreshing()), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(std::exit(withoutGetPackageIdThePackageIsNotRead()), ::testing::ExitedWithCode(0), "");
}

} // namespace
