#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

class MessagesTest : public ::testing::Test {
protected:
    void SetUp() override { compat::desktop::reset(); }
    void TearDown() override { compat::desktop::reset(); }
};

// A thread that makes its queue only when told to, then pumps until WM_QUIT.
struct PumpThread {
    std::promise<DWORD> id;
    std::promise<void> makeQueue;
    std::promise<void> queueMade;
    std::atomic<int> messages{0};
    std::atomic<UINT> lastMessage{0};
    std::atomic<int> exitCode{-1};
    std::thread thread;

    PumpThread()
    {
        thread = std::thread([this] {
            id.set_value(GetCurrentThreadId());
            makeQueue.get_future().wait();
            MSG msg{};
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
            queueMade.set_value();
            BOOL result;
            while ((result = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
                lastMessage = msg.message;
                ++messages;
            }
            exitCode = result == 0 ? static_cast<int>(msg.wParam) : -100;
        });
    }
    ~PumpThread()
    {
        if (thread.joinable()) thread.join();
    }
};

TEST_F(MessagesTest, PostingNeedsTheThreadsQueueWhichGoesWithTheThread)
{
    PumpThread pump;
    const DWORD id = pump.id.get_future().get();

    EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_THREAD_ID), GetLastError());

    pump.makeQueue.set_value();
    pump.queueMade.get_future().wait();
    ASSERT_TRUE(PostThreadMessageW(id, WM_USER + 7, 1, 2));
    ASSERT_TRUE(PostThreadMessageW(id, WM_QUIT, 3, 0));
    pump.thread.join();
    EXPECT_EQ(1, pump.messages.load());
    EXPECT_EQ(WM_USER + 7, pump.lastMessage.load());
    EXPECT_EQ(3, pump.exitCode.load());

    EXPECT_FALSE(PostThreadMessageW(id, WM_USER, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_THREAD_ID), GetLastError());
}

TEST_F(MessagesTest, PeekFiltersAndKeepsOrRemoves)
{
    MSG msg{};
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)); // makes the queue
    const DWORD self = GetCurrentThreadId();
    ASSERT_TRUE(PostThreadMessageW(self, WM_USER + 1, 10, 0));
    ASSERT_TRUE(PostThreadMessageW(self, WM_USER + 2, 20, 0));

    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_NOREMOVE));
    EXPECT_EQ(WM_USER + 2, msg.message);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 2, WM_USER + 2, PM_REMOVE));
    EXPECT_EQ(20u, msg.wParam);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(WM_USER + 1, msg.message);
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));

    PostQuitMessage(5);
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_REMOVE)); // WM_QUIT passes any filter
    EXPECT_EQ(WM_QUIT, msg.message);
    EXPECT_EQ(5u, msg.wParam);
}

TEST_F(MessagesTest, SwitchedFailures)
{
    MSG msg{};
    compat::desktop::failCall("GetMessageW", ERROR_INVALID_PARAMETER, 1);
    EXPECT_EQ(-1, GetMessageW(&msg, nullptr, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    compat::desktop::failCall("PostThreadMessageW", ERROR_NOT_ENOUGH_MEMORY, 1);
    EXPECT_FALSE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0));
    EXPECT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0));
}

TEST_F(MessagesTest, TickCountIsFixedAdvancedAndWrapsAt32Bits)
{
    const DWORD a = GetTickCount();
    Sleep(20);
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - a), 15u);

    compat::desktop::setTickCount(0xFFFFFFF0ull);
    EXPECT_EQ(0xFFFFFFF0u, GetTickCount());
    Sleep(5);
    EXPECT_EQ(0xFFFFFFF0u, GetTickCount());
    compat::desktop::advanceTickCount(0x20);
    EXPECT_EQ(0x10u, GetTickCount());
    EXPECT_EQ(0x100000010ull, GetTickCount64());

    compat::desktop::runTickCount();
    Sleep(20);
    EXPECT_GE(GetTickCount64(), 0x100000010ull + 15);
    EXPECT_LT(GetTickCount64(), 0x100000010ull + 5000);
}

TEST_F(MessagesTest, ScreenSaverAndDesktopLock)
{
    BOOL running = TRUE;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_FALSE(running);

    auto switchDefault = [] {
        HDESK desktop = OpenDesktopW(L"Default", 0, FALSE, DESKTOP_SWITCHDESKTOP);
        EXPECT_NE(nullptr, desktop);
        const BOOL ok = SwitchDesktop(desktop);
        EXPECT_TRUE(CloseDesktop(desktop));
        return ok != FALSE;
    };
    EXPECT_TRUE(switchDefault());

    compat::desktop::setDesktopLocked(true);
    EXPECT_FALSE(switchDefault());
    compat::desktop::setDesktopLocked(false);

    compat::desktop::setScreenSaverRunning(true);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_TRUE(running);
    EXPECT_FALSE(switchDefault());
    compat::desktop::setScreenSaverRunning(false);

    HDESK readOnly = OpenDesktopW(L"Default", 0, FALSE, DESKTOP_READOBJECTS);
    EXPECT_FALSE(SwitchDesktop(readOnly));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    CloseDesktop(readOnly);
    EXPECT_EQ(nullptr, OpenDesktopW(L"NoSuchDesktop", 0, FALSE, DESKTOP_SWITCHDESKTOP));

    compat::desktop::failCall("OpenDesktopW", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(nullptr, OpenDesktopW(L"Default", 0, FALSE, DESKTOP_SWITCHDESKTOP));
}

TEST_F(MessagesTest, LastInputInfoChecksItsSize)
{
    compat::desktop::setLastInputTime(1234);
    LASTINPUTINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetLastInputInfo(&info));
    EXPECT_EQ(1234u, info.dwTime);
    info.cbSize = 4;
    EXPECT_FALSE(GetLastInputInfo(&info));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

} // namespace
