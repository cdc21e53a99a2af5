// Keyboard and mouse activity through the stand-in's low-level hooks, input stream and clock.
#include "providers/win32/WindowsInput.h"

#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/ThreadState.h"
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

namespace {

using core::providers::windows::WindowsInput;
using testing_support::LogCapture;
namespace desktop = compat::desktop;

// Each test runs at its own fixed time, far from the last events of the tests before it.
ULONGLONG Now = 5000000;

bool waitForHooks(int count)
{
    return testing_support::eventually(
        [count] {
            return desktop::lowLevelHookCount(WH_KEYBOARD_LL) == count && desktop::lowLevelHookCount(WH_MOUSE_LL) == count;
        },
        std::chrono::milliseconds(2500));
}

class WindowsInputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        desktop::reset();
        Now += 100000;
        desktop::setTickCount(Now);
        bool mouse = false, keyboard = false;
        input.GetActivity(mouse, keyboard); // starts the input thread and clears the counting
        ASSERT_TRUE(waitForHooks(1));
        LogCapture::clear();
    }
    void TearDown() override
    {
        input.shutdown();
        desktop::reset();
    }

    void mouseEvents(int n, DWORD flags = 0, DWORD age = 5)
    {
        desktop::MouseEvent e;
        e.flags = flags;
        e.time = static_cast<DWORD>(Now - age);
        for (int i = 0; i < n; ++i) desktop::injectMouse(e);
        ASSERT_TRUE(desktop::flushInput());
    }
    void keyEvents(int n, DWORD flags = 0, DWORD age = 5)
    {
        desktop::KeyEvent e;
        e.flags = flags;
        e.time = static_cast<DWORD>(Now - age);
        for (int i = 0; i < n; ++i) desktop::injectKey(e);
        ASSERT_TRUE(desktop::flushInput());
    }
    std::pair<bool, bool> query()
    {
        bool mouse = false, keyboard = false;
        EXPECT_TRUE(input.GetActivity(mouse, keyboard));
        return {mouse, keyboard};
    }

    LogCapture log{Log::TRACE};
    WindowsInput input;
};

TEST_F(WindowsInputTest, RealEventsAreCountedPerDevice)
{
    keyEvents(2);
    mouseEvents(3);
    EXPECT_EQ(std::make_pair(true, true), query());
    EXPECT_TRUE(LogCapture::has("Mouse: 1/R3/I0/LI0 Keyboard: 1/R2/I0/LI0"));

    keyEvents(1);
    EXPECT_EQ(std::make_pair(false, true), query());
}

TEST_F(WindowsInputTest, WithoutNewEventsTheLastInputTimeDecides)
{
    keyEvents(1);
    EXPECT_EQ(std::make_pair(false, true), query());

    desktop::advanceTickCount(1000); // the last input (the key) is now over 999 ms old
    LogCapture::clear();
    EXPECT_EQ(std::make_pair(false, false), query());
    EXPECT_EQ(0, LogCapture::count("Old code would have simulated missed input ("));

    desktop::setLastInputTime(static_cast<DWORD>(Now + 1000 - 200));
    EXPECT_EQ(std::make_pair(true, true), query());
    EXPECT_EQ(1, LogCapture::count("Simulating missed input ("));
    desktop::advanceTickCount(100);
    EXPECT_EQ(std::make_pair(true, true), query());
    EXPECT_EQ(2, LogCapture::count("Simulating missed input ("));
}

TEST_F(WindowsInputTest, InjectedInputCountsOnlyThroughARecentLastInput)
{
    mouseEvents(2, LLMHF_INJECTED);
    desktop::setLastInputTime(static_cast<DWORD>(Now - 500));
    EXPECT_EQ(std::make_pair(true, false), query());
    EXPECT_EQ(1, LogCapture::count("Only injected input. Mouse: "));
    EXPECT_TRUE(LogCapture::has("Mouse and/or Keyboard was only injected input M: 0x10 K:0"));
    EXPECT_TRUE(LogCapture::has("Mouse: 1/R0/I2/LI0 Keyboard: 0/R0/I0/LI0"));

    LogCapture::clear();
    mouseEvents(1, LLMHF_INJECTED);
    desktop::setLastInputTime(static_cast<DWORD>(Now - 999));
    EXPECT_EQ(std::make_pair(false, false), query());
    EXPECT_EQ(1, LogCapture::count("Old code would have simulated missed input ("));
}

TEST_F(WindowsInputTest, ClassificationByTheHookFlags)
{
    struct Case {
        bool keyboard;
        DWORD flags;
        const char* diagnostic;
        const char* summary;
    } cases[] = {
        {false, LLMHF_LOWER_IL_INJECTED | LLMHF_INJECTED, "Mouse and/or Keyboard was only injected input M: 0x1 K:0",
         "Mouse: 1/R0/I0/LI1 Keyboard: 0/R0/I0/LI0"},
        {true, LLKHF_INJECTED, "Mouse and/or Keyboard was only injected input M: 0 K:0x10",
         "Mouse: 0/R0/I0/LI0 Keyboard: 1/R0/I1/LI0"},
        {true, LLKHF_LOWER_IL_INJECTED, "Mouse and/or Keyboard was only injected input M: 0 K:0x1",
         "Mouse: 0/R0/I0/LI0 Keyboard: 1/R0/I0/LI1"},
        {true, LLKHF_UP | LLKHF_EXTENDED, nullptr, "Mouse: 0/R0/I0/LI0 Keyboard: 1/R1/I0/LI0"},
        {false, 0x80 /* not a classification bit */, nullptr, "Mouse: 1/R1/I0/LI0 Keyboard: 0/R0/I0/LI0"},
    };
    for (const auto& c : cases) {
        LogCapture::clear();
        if (c.keyboard)
            keyEvents(1, c.flags);
        else
            mouseEvents(1, c.flags);
        query();
        if (c.diagnostic) {
            EXPECT_TRUE(LogCapture::has(c.diagnostic)) << c.summary;
        }
        EXPECT_TRUE(LogCapture::has(c.summary)) << LogCapture::find("Mouse: ");
        Now += 100000; // the device's last event is no longer recent for the next case
        desktop::setTickCount(Now);
    }

    LogCapture::clear();
    mouseEvents(1);
    mouseEvents(1, LLMHF_INJECTED);
    EXPECT_EQ(std::make_pair(true, false), query());
    EXPECT_TRUE(LogCapture::has("Mouse and/or Keyboard was partially injected input M: 0x110 K:0"));
}

TEST_F(WindowsInputTest, ALastInputNowOrAheadIsNotRecent)
{
    for (ULONGLONG last : {Now, Now + 5}) {
        desktop::setLastInputTime(static_cast<DWORD>(last));
        EXPECT_EQ(std::make_pair(false, false), query());
    }
}

TEST_F(WindowsInputTest, LockedDesktopOrScreenSaverDiscardsActivity)
{
    desktop::setDesktopLocked(true);
    keyEvents(1);
    mouseEvents(1);
    EXPECT_EQ(std::make_pair(false, false), query());
    EXPECT_EQ(1, LogCapture::count("Discarding input while locked or screensaver active"));
    desktop::setDesktopLocked(false);

    desktop::setScreenSaverRunning(true);
    EXPECT_TRUE(input.isScreenSaverActive());
    keyEvents(1);
    EXPECT_EQ(std::make_pair(false, false), query());
    EXPECT_EQ(1, LogCapture::count("Screen saver active."));
    EXPECT_EQ(2, LogCapture::count("Discarding input while locked or screensaver active"));
    desktop::setScreenSaverRunning(false);
    EXPECT_FALSE(input.isScreenSaverActive());

    // A desktop that cannot be opened counts as unlocked.
    desktop::failCall("OpenDesktopW", ERROR_ACCESS_DENIED, 1);
    keyEvents(1);
    EXPECT_EQ(std::make_pair(false, true), query());
}

TEST_F(WindowsInputTest, AFailedLastInputReadLeavesTheRealFlags)
{
    desktop::failCall("GetLastInputInfo", ERROR_ACCESS_DENIED);
    mouseEvents(1);
    EXPECT_EQ(std::make_pair(true, false), query());
    desktop::setLastInputTime(static_cast<DWORD>(Now - 100));
    EXPECT_EQ(std::make_pair(false, false), query());
    EXPECT_EQ(2, LogCapture::count("Error in GetLastInputInfo() call : 5"));
}

TEST_F(WindowsInputTest, StopAndRestartTheInputThread)
{
    EXPECT_TRUE(input.shutdown());
    EXPECT_TRUE(LogCapture::has("Input thread ended"));
    EXPECT_EQ(0, desktop::lowLevelHookCount(WH_MOUSE_LL));
    EXPECT_EQ(0, desktop::lowLevelHookCount(WH_KEYBOARD_LL));
    EXPECT_TRUE(input.shutdown()); // stopping a stopped thread does nothing

    mouseEvents(1, 0, 2000); // nobody counts it, and it is too old for the fallback
    EXPECT_EQ(std::make_pair(false, false), query()); // starts the thread again
    ASSERT_TRUE(waitForHooks(1));
    keyEvents(1);
    EXPECT_EQ(std::make_pair(false, true), query());
}

TEST_F(WindowsInputTest, TwoFirstQueriesAtOnceStartOneThread)
{
    input.shutdown();
    for (int round = 0; round < 20; ++round) {
        const std::set<pid_t> before = testing_support::threadIds();
        std::thread a([] { core::providers::windows::StartTrackingActivity(); });
        std::thread b([] { core::providers::windows::StartTrackingActivity(); });
        a.join();
        b.join();
        ASSERT_TRUE(waitForHooks(1));
        // Every thread the starts made has installed its hooks and waits for messages.
        ASSERT_TRUE(testing_support::eventually([&] {
            for (const pid_t thread : testing_support::threadIds())
                if (!before.count(thread) && !testing_support::blockedInFutex(thread)) return false;
            return true;
        }));
        EXPECT_EQ(1, desktop::lowLevelHookCount(WH_MOUSE_LL));
        core::providers::windows::StopTrackingActivity();
        ASSERT_TRUE(waitForHooks(0));
    }
}

TEST_F(WindowsInputTest, AStopRightAfterTheStartReachesTheThread)
{
    for (int round = 0; round < 20; ++round) {
        input.shutdown();
        ASSERT_TRUE(core::providers::windows::StartTrackingActivity());
        // The stop may come before the thread has made its queue (a post would be refused): it waits for the
        // queue, then asks.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(core::providers::windows::StopTrackingActivity());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        ASSERT_TRUE(waitForHooks(0));
    }
    EXPECT_EQ(0, LogCapture::count("Input thread did not stop"));
}

TEST_F(WindowsInputTest, HooksThatCannotBeInstalledLeaveTheFallback)
{
    input.shutdown();
    desktop::failCall("SetWindowsHookExW", ERROR_ACCESS_DENIED);
    LogCapture::clear();
    desktop::setLastInputTime(static_cast<DWORD>(Now - 50));
    EXPECT_EQ(std::make_pair(true, true), query());
    testing_support::eventually([] { return LogCapture::count("Failed to install mouse hook : 5") != 0; },
                                std::chrono::seconds(2));
    EXPECT_EQ(1, LogCapture::count("Failed to install keyboard hook : 5"));
    EXPECT_EQ(1, LogCapture::count("Failed to install mouse hook : 5"));
    EXPECT_EQ(0, desktop::lowLevelHookCount(WH_MOUSE_LL));
    desktop::clearFailure("SetWindowsHookExW");
}

TEST_F(WindowsInputTest, AThreadThatCannotBeCreatedIsTriedAgainByTheNextQuery)
{
    input.shutdown();
    desktop::failCall("CreateThread", ERROR_NOT_ENOUGH_MEMORY, 1);
    LogCapture::clear();
    desktop::setLastInputTime(static_cast<DWORD>(Now - 50));
    EXPECT_EQ(std::make_pair(true, true), query()); // answered from the fallback
    EXPECT_EQ(1, LogCapture::count("Unable to create input thread: 8"));
    EXPECT_EQ(0, desktop::lowLevelHookCount(WH_MOUSE_LL));

    query();
    ASSERT_TRUE(waitForHooks(1));
    keyEvents(1);
    EXPECT_EQ(std::make_pair(false, true), query());
}

TEST_F(WindowsInputTest, AFailingMessageLoopEndsTheThreadUntilTheNextStop)
{
    input.shutdown();
    desktop::failCall("GetMessageW", ERROR_INVALID_HANDLE, 1);
    LogCapture::clear();
    query();
    testing_support::eventually([] { return LogCapture::count("Thread Stop") != 0; }, std::chrono::seconds(2));
    EXPECT_EQ(1, LogCapture::count("GetMessage failed : 6"));
    ASSERT_TRUE(waitForHooks(0));

    // The thread counts as running until a stop, which then finds it ended at once.
    query();
    EXPECT_EQ(0, desktop::lowLevelHookCount(WH_MOUSE_LL));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(input.shutdown());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(LogCapture::has("Input thread ended"));
    query();
    ASSERT_TRUE(waitForHooks(1));
}

// Runs in a child process: the thread left behind must not count for other tests.
int stopThatTimesOut(WindowsInput& input)
{
    desktop::failCall("PostThreadMessageW", ERROR_INVALID_THREAD_ID);
    const auto start = std::chrono::steady_clock::now();
    core::providers::windows::StopTrackingActivity();
    const auto waited = std::chrono::steady_clock::now() - start;
    if (waited < std::chrono::milliseconds(4900) || waited > std::chrono::seconds(8)) return 1;
    if (LogCapture::count("Input thread did not stop within 5000 ms") != 1) return 2;
    // The next query starts a new thread beside the one left behind.
    bool mouse = false, keyboard = false;
    input.GetActivity(mouse, keyboard);
    return waitForHooks(2) ? 0 : 3;
}

TEST_F(WindowsInputTest, AThreadThatWillNotStopIsLeftAfterABoundedWait)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(stopThatTimesOut(input)), ::testing::ExitedWithCode(0), "");
}

TEST(TickIsRecentTest, DifferencesWrapAndAreReadAsSigned)
{
    struct Case {
        ULONGLONG now;
        DWORD time;
        DWORD limit;
        bool recent;
    } cases[] = {
        {1000, 995, 10, true},
        {1000, 990, 10, false},
        {1000, 1000, 10, false},
        {1000, 1001, 10, false},
        {1000, 2, 999, true},
        {1000, 1, 999, false},
        {0x100000003ull, 0xFFFFFFFEu, 10, true}, // just before the wrap, still recent just after it
        {0x100000003ull, 0xFFFFFFF0u, 10, false},
    };
    for (const auto& c : cases) {
        compat::desktop::setTickCount(c.now);
        EXPECT_EQ(c.recent, core::providers::windows::TickIsRecent(c.time, c.limit)) << c.now << " " << c.time;
    }
    compat::desktop::reset();
}

} // namespace
