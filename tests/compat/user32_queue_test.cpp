// Per-thread message queues of the stand-in.
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

class QueueTest : public ::testing::Test {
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

TEST_F(QueueTest, PostingNeedsTheThreadsQueueWhichGoesWithTheThread)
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

TEST_F(QueueTest, PeekFiltersAndKeepsOrRemoves)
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

TEST_F(QueueTest, SwitchedFailures)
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

} // namespace
