#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compat::desktop::WindowSpec;

class WindowsTest : public ::testing::Test {
protected:
    void SetUp() override { compat::desktop::reset(); }
    void TearDown() override { compat::desktop::reset(); }
};

std::wstring classOf(HWND window)
{
    WCHAR buffer[128];
    const int n = GetClassNameW(window, buffer, 128);
    return std::wstring(buffer, n);
}

TEST_F(WindowsTest, WindowsCarryThreadProcessClassAndText)
{
    HWND frame = compat::desktop::addWindow({.processId = 500, .className = L"IEFrame", .text = L"Page - IE"});
    HWND other = compat::desktop::addWindow({.processId = 501, .threadId = 77, .className = L"Other"});
    DWORD pid = 0;
    EXPECT_EQ(compat::desktop::guiThreadOf(500), GetWindowThreadProcessId(frame, &pid));
    EXPECT_EQ(500u, pid);
    EXPECT_EQ(77u, GetWindowThreadProcessId(other, nullptr));
    EXPECT_EQ(L"IEFrame", classOf(frame));

    WCHAR small[5];
    EXPECT_EQ(4, GetWindowTextW(frame, small, 5));
    EXPECT_EQ(std::wstring(L"Page"), small);
    EXPECT_EQ(9, GetWindowTextLengthW(frame));

    compat::desktop::removeWindow(frame);
    EXPECT_FALSE(IsWindow(frame));
    EXPECT_EQ(0u, GetWindowThreadProcessId(frame, &pid));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE), GetLastError());
    EXPECT_EQ(0, GetClassNameW(frame, small, 5));
}

TEST_F(WindowsTest, FindWindowExWalksTheChildChainAndSendMessageReadsTheEdit)
{
    HWND frame = compat::desktop::addWindow({.processId = 500, .className = L"IEFrame"});
    HWND worker = compat::desktop::addWindow({.processId = 500, .className = L"WorkerW", .parent = frame});
    HWND rebar = compat::desktop::addWindow({.processId = 500, .className = L"ReBarWindow32", .parent = worker});
    HWND band = compat::desktop::addWindow({.processId = 500, .className = L"Address Band Root", .parent = rebar});
    compat::desktop::addWindow({.processId = 500, .className = L"Static", .parent = band});
    HWND edit = compat::desktop::addWindow(
        {.processId = 500, .className = L"Edit", .text = L"http://example.com/", .parent = band});

    HWND found = frame;
    for (const char* cls : {"WorkerW", "rebarwindow32", "Address Band Root", "Edit"})
        found = FindWindowExA(found, nullptr, cls, nullptr);
    EXPECT_EQ(edit, found);
    EXPECT_EQ(nullptr, FindWindowExA(frame, nullptr, "Edit", nullptr)); // only direct children
    EXPECT_EQ(nullptr, FindWindowExA(band, edit, "Edit", nullptr));

    WCHAR text[64] = {};
    EXPECT_EQ(19, SendMessageW(edit, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text)));
    EXPECT_EQ(std::wstring(L"http://example.com/"), text);
    EXPECT_EQ(19, SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0));
}

std::vector<HWND> visited;
BOOL CALLBACK collect(HWND window, LPARAM stopAt)
{
    visited.push_back(window);
    return reinterpret_cast<HWND>(stopAt) != window;
}

TEST_F(WindowsTest, EnumChildWindowsGoesDepthFirstAndStops)
{
    HWND top = compat::desktop::addWindow({.processId = 1});
    HWND a = compat::desktop::addWindow({.processId = 1, .parent = top});
    HWND a1 = compat::desktop::addWindow({.processId = 2, .parent = a});
    HWND b = compat::desktop::addWindow({.processId = 3, .parent = top});
    visited.clear();
    EnumChildWindows(top, &collect, 0);
    EXPECT_EQ((std::vector<HWND>{a, a1, b}), visited);
    visited.clear();
    EnumChildWindows(top, &collect, reinterpret_cast<LPARAM>(a1));
    EXPECT_EQ((std::vector<HWND>{a, a1}), visited);
}

TEST_F(WindowsTest, ForegroundActiveAndFocus)
{
    GUITHREADINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetGUIThreadInfo(0, &info));
    EXPECT_EQ(nullptr, info.hwndActive);
    EXPECT_EQ(nullptr, GetForegroundWindow());

    HWND top = compat::desktop::addWindow({.processId = 9});
    HWND child = compat::desktop::addWindow({.processId = 9, .parent = top});
    compat::desktop::setForegroundWindow(child); // the top-level window comes to the front
    EXPECT_EQ(top, GetForegroundWindow());
    ASSERT_TRUE(GetGUIThreadInfo(0, &info));
    EXPECT_EQ(top, info.hwndActive);
    EXPECT_EQ(top, info.hwndFocus);

    compat::desktop::setFocusWindow(child);
    ASSERT_TRUE(GetGUIThreadInfo(0, &info));
    EXPECT_EQ(child, info.hwndFocus);
    compat::desktop::clearFocus(compat::desktop::guiThreadOf(9));
    ASSERT_TRUE(GetGUIThreadInfo(0, &info));
    EXPECT_EQ(nullptr, info.hwndFocus);
    EXPECT_EQ(top, info.hwndActive);

    info.cbSize = 4;
    EXPECT_FALSE(GetGUIThreadInfo(0, &info));
    compat::desktop::removeWindow(top);
    EXPECT_EQ(nullptr, GetForegroundWindow());
}

struct Event {
    DWORD event;
    HWND window;
    DWORD thread;
};
std::vector<Event> events;
void CALLBACK onEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG, LONG, DWORD thread, DWORD)
{
    events.push_back({event, window, thread});
}

void pump()
{
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST_F(WindowsTest, WinEventsRunOnTheHookThreadWhenItTakesMessages)
{
    events.clear();
    HWND window = compat::desktop::addWindow({.processId = 40});
    HWINEVENTHOOK hook = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_MINIMIZEEND, nullptr, &onEvent, 0, 0,
                                         WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(nullptr, hook);
    HWINEVENTHOOK filtered = SetWinEventHook(EVENT_MIN, EVENT_MAX, nullptr, &onEvent, 41, 0, WINEVENT_OUTOFCONTEXT);

    EXPECT_EQ(1, compat::desktop::fireWinEvent(EVENT_SYSTEM_MENUSTART, window));
    EXPECT_EQ(0, compat::desktop::fireWinEvent(EVENT_OBJECT_FOCUS, window)); // outside the range, other process
    compat::desktop::setForegroundWindow(window);
    EXPECT_TRUE(events.empty()); // nothing runs until the thread takes messages
    pump();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(EVENT_SYSTEM_MENUSTART, events[0].event);
    EXPECT_EQ(EVENT_SYSTEM_FOREGROUND, events[1].event);
    EXPECT_EQ(window, events[1].window);
    EXPECT_EQ(compat::desktop::guiThreadOf(40), events[1].thread);

    EXPECT_TRUE(UnhookWinEvent(hook));
    compat::desktop::fireWinEvent(EVENT_SYSTEM_FOREGROUND, window);
    pump();
    EXPECT_EQ(2u, events.size());
    EXPECT_TRUE(UnhookWinEvent(filtered));
    EXPECT_FALSE(UnhookWinEvent(filtered));
    EXPECT_EQ(0, compat::desktop::winEventHookCount());

    compat::desktop::failCall("SetWinEventHook", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(nullptr, SetWinEventHook(3, 23, nullptr, &onEvent, 0, 0, WINEVENT_OUTOFCONTEXT));
}

} // namespace
