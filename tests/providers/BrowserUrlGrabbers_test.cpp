// The per-browser URL grabbers through the foreground application: accessibility trees, the Edge version
// rule, the Internet Explorer address control and Firefox session files.
#include "providers/HelperUrlGrabber.h"
#include "providers/win32/UIA.h"
#include "providers/win32/WindowsApplicationGrabber.h"
#include "providers/win32/WindowsUrlGrabber.h"

#include "AccessibleTrees.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "compat/win32/desktop.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using providers_test::node;

using core::providers::ApplicationInfo;
using core::providers::windows::WindowsApplicationGrabber;
using core::providers::windows::WindowsUrlGrabber;
using testing_support::LogCapture;
namespace desktop = compat::desktop;
namespace fs = boost::filesystem;

desktop::AccNode chromiumTree(const std::wstring& address, const std::wstring& tab)
{
    return node(ROLE_SYSTEM_WINDOW, L"", L"", 0,
                {node(ROLE_SYSTEM_PAGETAB, tab, L"", STATE_SYSTEM_SELECTED),
                 node(ROLE_SYSTEM_TEXT, L"Address and search bar", address)});
}

desktop::UiaNode edgeUia(const std::wstring& address, const std::wstring& title)
{
    desktop::UiaNode addressBox{
        {{UIA_LandmarkTypePropertyId, LONG(UIA_SearchLandmarkTypeId)}, {UIA_ValueValuePropertyId, address}}, {}};
    return desktop::UiaNode{{{UIA_ClassNamePropertyId, std::wstring(L"BrowserRootView")}, {UIA_NamePropertyId, title}},
                            {addressBox}};
}

HWND browserWindow(const std::wstring& binary, const std::wstring& version = L"",
                   const std::wstring& className = L"Window", const std::wstring& text = L"")
{
    if (!version.empty()) desktop::setVersionString(binary, L"040904E4", L"ProductVersion", version);
    return desktop::addWindow({.processId = desktop::addProcess(binary), .className = className, .text = text});
}

// An Internet Explorer frame with its address control: IEFrame > WorkerW > ReBarWindow32 > Address Band Root > Edit.
HWND ieFrame(const std::wstring& title, const std::wstring& address)
{
    HWND frame = browserWindow(L"C:\\IE\\iexplore.exe", L"", L"IEFrame", title);
    HWND parent = frame;
    for (const wchar_t* cls : {L"WorkerW", L"ReBarWindow32", L"Address Band Root", L"Edit"})
        parent = desktop::addWindow({.className = cls, .parent = parent});
    desktop::setWindowText(parent, address);
    return frame;
}

class BrowserGrabberTest : public ::testing::Test {
protected:
    void SetUp() override { desktop::reset(); }
    void TearDown() override { desktop::reset(); }

    core::providers::UrlInfo grab(HWND window)
    {
        desktop::setForegroundWindow(window, false);
        auto application = grabber.GetActiveApplication();
        return WindowsUrlGrabber::grabUrl(grabber, application);
    }

    LogCapture log{Log::TRACE};
    WindowsApplicationGrabber grabber;
};

TEST_F(BrowserGrabberTest, EachBrowserReadsItsOwnTree)
{
    struct Case {
        const char* label;
        std::function<HWND()> setUp;
        std::string url, title;
    } cases[] = {
        {"Chrome, any letter case",
         [] {
             HWND w = browserWindow(L"C:\\Program Files\\Google\\Chrome\\Application\\CHROME.EXE");
             desktop::setAccessible(w, chromiumTree(L"example.com/a", L"Chrome tab"));
             return w;
         },
         "http://example.com/a", "Chrome tab"},
        {"not a browser: a further extension after chrome.exe",
         [] {
             HWND w = browserWindow(L"C:\\Tools\\chrome.exe.bak");
             desktop::setAccessible(w, chromiumTree(L"example.com/a", L"tab"));
             return w;
         },
         "", ""},
        {"Edge 105 through UI Automation",
         [] {
             HWND w = browserWindow(L"C:\\Edge105\\msedge.exe", L"105.0.1343.53");
             desktop::setUiaTree(w, edgeUia(L"https://uia.example/", L"UIA page"));
             desktop::setAccessible(w, chromiumTree(L"msaa.example", L"MSAA tab"));
             return w;
         },
         "https://uia.example/", "UIA page"},
        {"Edge 106 through MSAA",
         [] {
             HWND w = browserWindow(L"C:\\Edge106\\msedge.exe", L"106.0.1370.47");
             desktop::setUiaTree(w, edgeUia(L"https://uia.example/", L"UIA page"));
             desktop::setAccessible(w, chromiumTree(L"msaa.example", L"MSAA tab"));
             return w;
         },
         "http://msaa.example", "MSAA tab"},
        {"Edge without a version through UI Automation",
         [] {
             HWND w = browserWindow(L"C:\\EdgeNoVersion\\msedge.exe");
             desktop::setUiaTree(w, edgeUia(L"https://uia.example/", L"UIA page"));
             return w;
         },
         "https://uia.example/", "UIA page"},
        {"Internet Explorer through its address control",
         [] { return ieFrame(L"IE window title", L"http://ie.example/page"); }, "http://ie.example/page",
         "IE window title"},
        {"Internet Explorer with an empty address control", [] { return ieFrame(L"Blank page", L""); }, "",
         "Blank page"},
        {"Internet Explorer outside its frame window: only the title",
         [] { return browserWindow(L"C:\\IE\\iexplore.exe", L"", L"Internet Explorer_Server", L"Page title"); }, "",
         "Page title"},
    };
    std::string none, unused;
    UIA::GetEdgeURL(nullptr, none, unused); // the process-wide automation object, before the baselines
    for (const auto& c : cases) {
        desktop::reset();
        const long objects = desktop::liveComObjects(), bstrs = desktop::liveBstrs();
        auto result = grab(c.setUp());
        EXPECT_EQ(result.url, c.url) << c.label;
        EXPECT_EQ(result.title, c.title) << c.label;
        EXPECT_EQ(desktop::liveComObjects(), objects) << c.label << ": COM references leaked or released twice";
        EXPECT_EQ(desktop::liveBstrs(), bstrs) << c.label << ": BSTRs leaked";
        EXPECT_EQ(desktop::comReferenceErrors(), 0) << c.label << ": COM object used after its last release";
    }
    EXPECT_GT(log.count("Fallback to WM_GETTEXT"), 0);
    EXPECT_GT(log.count("Retrieved IE URL: http://ie.example/page"), 0);
}

TEST_F(BrowserGrabberTest, AnsweringHelperClientIsUsedFirst)
{
    HWND w = browserWindow(L"C:\\Chrome\\chrome.exe");
    desktop::setAccessible(w, chromiumTree(L"in.process", L"In process"));
    core::providers::impl::SetHelperUrlClient([](core::providers::impl::GrabberInfo& info) {
        info.url = "http://from.helper/";
        return true;
    });
    auto result = grab(w);
    core::providers::impl::SetHelperUrlClient(nullptr);
    EXPECT_EQ(result.url, "http://from.helper/");
    EXPECT_EQ(grab(w).url, "http://in.process"); // no client: read here
}

// Firefox falls back to the session files of the profiles under the application-data folder, which the
// grabber reads once per process: run it in a fresh process with its own folder.
bool firefoxFallsBackToSessionFiles()
{
    desktop::reset();
    WindowsApplicationGrabber grabber;
    HWND w = browserWindow(L"C:\\Mozilla Firefox\\firefox.exe", L"", L"MozillaWindowClass",
                           L"Build dashboard \u2014 Mozilla Firefox");
    desktop::setForegroundWindow(w, false);
    auto application = grabber.GetActiveApplication();
    auto found = WindowsUrlGrabber::grabUrl(grabber, application);
    desktop::setWindowText(w, L"Unknown page - Mozilla Firefox");
    auto missing = WindowsUrlGrabber::grabUrl(grabber, application);
    return found.url == "http://127.0.0.1:8765/d.html" && found.title == "Build dashboard" && missing.url.empty() &&
        missing.title == "Unknown page";
}

// The browser's own profile root, copied under a temporary application-data folder.
void copyFirefoxFixture(const testing_support::TempDir& appData)
{
    fs::path fixture = fs::path(KESTRION_FIXTURES) / "firefox-session";
    auto root = appData / "Mozilla/Firefox";
    for (fs::recursive_directory_iterator it(fixture), end; it != end; ++it) {
        auto target = root / fs::relative(it->path(), fixture);
        if (fs::is_directory(it->path()))
            fs::create_directories(target);
        else {
            fs::create_directories(target.parent_path());
            fs::copy_file(it->path(), target);
        }
    }
}

TEST(FirefoxGrabber, FallsBackToSessionFiles)
{
    testing_support::TempDir appData;
    copyFirefoxFixture(appData);
    testing_support::ScopedEnv env("XDG_DATA_HOME", appData.path().string());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(firefoxFallsBackToSessionFiles() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// Grabs on several threads share the Firefox grabber's session reader, one at a time.
bool concurrentFirefoxGrabsAgree()
{
    desktop::reset();
    WindowsApplicationGrabber grabber;
    HWND w = browserWindow(L"C:\\Mozilla Firefox\\firefox.exe", L"", L"MozillaWindowClass",
                           L"Build dashboard \u2014 Mozilla Firefox");
    desktop::setForegroundWindow(w, false);
    auto application = grabber.GetActiveApplication();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                if (WindowsUrlGrabber::grabUrl(grabber, application).url != "http://127.0.0.1:8765/d.html") ++wrong;
        });
    for (auto& thread : threads) thread.join();
    return wrong == 0;
}

TEST(FirefoxGrabber, ConcurrentGrabsShareTheSessionReader)
{
    testing_support::TempDir appData;
    copyFirefoxFixture(appData);
    testing_support::ScopedEnv env("XDG_DATA_HOME", appData.path().string());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(concurrentFirefoxGrabsAgree() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

} // namespace
