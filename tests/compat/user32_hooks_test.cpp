#include "common/Watchdog.h"
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

class HooksTest : public ::testing::Test {
protected:
    void SetUp() override { compat::desktop::reset(); }
    void TearDown() override { compat::desktop::reset(); }
};

struct Seen {
    int thread;
    WPARAM message;
    DWORD flags;
    DWORD time;
};
std::mutex seenMutex;
std::vector<Seen> seen;
std::atomic<LRESULT> firstHookAnswer{-1}; // -1: pass on with CallNextHookEx

template <int Thread>
LRESULT recordMouse(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
    {
        std::lock_guard lock(seenMutex);
        seen.push_back({Thread, wParam, event->flags, event->time});
    }
    if (Thread == 2 && firstHookAnswer.load() >= 0) return firstHookAnswer.load();
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

LRESULT recordKey(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* event = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    {
        std::lock_guard lock(seenMutex);
        seen.push_back({3, wParam, event->flags, event->time});
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Installs a hook on its own thread and pumps messages until stopped.
class HookThread {
public:
    HookThread(int idHook, HOOKPROC proc, bool pump = true)
    {
        std::promise<void> installed;
        auto done = installed.get_future();
        thread = std::thread([&, idHook, proc, pump] {
            id = GetCurrentThreadId();
            hook = SetWindowsHookExW(idHook, proc, GetModuleHandleW(nullptr), 0);
            installed.set_value();
            if (!pump) {
                stop.get_future().wait();
                return;
            }
            MSG msg{};
            while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
            }
            if (hook) UnhookWindowsHookEx(hook);
        });
        done.wait();
    }
    ~HookThread()
    {
        PostThreadMessageW(id, WM_QUIT, 0, 0);
        stop.set_value();
        thread.join();
    }
    HHOOK hook = nullptr;
    DWORD id = 0;

private:
    std::promise<void> stop;
    std::thread thread;
};

std::vector<Seen> takeSeen()
{
    std::lock_guard lock(seenMutex);
    return std::exchange(seen, {});
}

LASTINPUTINFO lastInput()
{
    LASTINPUTINFO info{};
    info.cbSize = sizeof(info);
    EXPECT_TRUE(GetLastInputInfo(&info));
    return info;
}

TEST_F(HooksTest, InjectedEventsReachTheHooksNewestFirstOnTheirThreads)
{
    takeSeen();
    firstHookAnswer = -1;
    HookThread older(WH_MOUSE_LL, &recordMouse<1>);
    HookThread newer(WH_MOUSE_LL, &recordMouse<2>);
    HookThread keyboard(WH_KEYBOARD_LL, &recordKey);
    ASSERT_NE(nullptr, older.hook);
    EXPECT_EQ(2, compat::desktop::lowLevelHookCount(WH_MOUSE_LL));
    EXPECT_EQ(1, compat::desktop::lowLevelHookCount(WH_KEYBOARD_LL));

    compat::desktop::MouseEvent move;
    move.flags = LLMHF_INJECTED;
    move.time = 4242;
    compat::desktop::injectMouse(move);
    compat::desktop::KeyEvent key;
    key.message = WM_KEYUP;
    key.flags = LLKHF_UP;
    key.time = 4343;
    compat::desktop::injectKey(key);
    ASSERT_TRUE(compat::desktop::flushInput());

    const auto events = takeSeen();
    ASSERT_EQ(3u, events.size());
    EXPECT_EQ(2, events[0].thread);
    EXPECT_EQ(1, events[1].thread);
    EXPECT_EQ(WM_MOUSEMOVE, events[1].message);
    EXPECT_EQ(LLMHF_INJECTED, events[1].flags);
    EXPECT_EQ(4242u, events[1].time);
    EXPECT_EQ(3, events[2].thread);
    EXPECT_EQ(WM_KEYUP, events[2].message);
    EXPECT_EQ(4343u, events[2].time);
    EXPECT_EQ(4343u, lastInput().dwTime);
}

TEST_F(HooksTest, ASwallowingHookEndsTheChainAndTheInputNeverLands)
{
    takeSeen();
    HookThread older(WH_MOUSE_LL, &recordMouse<1>);
    HookThread newer(WH_MOUSE_LL, &recordMouse<2>);
    compat::desktop::setLastInputTime(10);
    firstHookAnswer = 1;
    compat::desktop::MouseEvent click;
    click.message = WM_LBUTTONDOWN;
    click.time = 999;
    compat::desktop::injectMouse(click);
    ASSERT_TRUE(compat::desktop::flushInput());
    firstHookAnswer = -1;

    const auto events = takeSeen();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(2, events[0].thread);
    EXPECT_EQ(10u, lastInput().dwTime);
}

TEST_F(HooksTest, AHookThatDoesNotPumpIsSkippedAfterTheTimeOut)
{
    takeSeen();
    firstHookAnswer = -1;
    HookThread stuck(WH_MOUSE_LL, &recordMouse<2>, false);
    HookThread pumping(WH_MOUSE_LL, &recordMouse<1>); // newest: called first, passes on to the stuck one
    compat::desktop::setLowLevelHooksTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    compat::desktop::injectMouse({});
    ASSERT_TRUE(compat::desktop::flushInput());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
    const auto events = takeSeen();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(1, events[0].thread);
}

// Takes 100 ms for each event and swallows it.
LRESULT slowSwallowingMouse(int, WPARAM wParam, LPARAM lParam)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto* event = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
    std::lock_guard lock(seenMutex);
    seen.push_back({2, wParam, event->flags, event->time});
    return 1;
}

TEST_F(HooksTest, EventsThatWaitReachAHookTogetherAndEachGetsTheTimeOut)
{
    takeSeen();
    firstHookAnswer = -1;
    HookThread older(WH_MOUSE_LL, &recordMouse<1>);
    HookThread slow(WH_MOUSE_LL, &slowSwallowingMouse);
    compat::desktop::setLowLevelHooksTimeout(300);
    // The first keeps the input thread waiting; the other nine wait meanwhile and reach the hook in one call
    // that takes 900 ms, more than the time-out but within it for each event.
    for (DWORD i = 0; i < 10; ++i) {
        compat::desktop::MouseEvent move;
        move.time = 100 + i;
        compat::desktop::injectMouse(move);
    }
    ASSERT_TRUE(compat::desktop::flushInput());
    const auto events = takeSeen();
    ASSERT_EQ(10u, events.size());
    for (DWORD i = 0; i < 10; ++i) {
        EXPECT_EQ(2, events[i].thread) << "the slow hook answered every event in time, none went past it";
        EXPECT_EQ(100 + i, events[i].time);
    }
}

TEST_F(HooksTest, HooksGoWhenUnhookedOrWhenTheirThreadEnds)
{
    {
        HookThread a(WH_KEYBOARD_LL, &recordKey, false);
        EXPECT_EQ(1, compat::desktop::lowLevelHookCount(WH_KEYBOARD_LL));
    }
    EXPECT_EQ(0, compat::desktop::lowLevelHookCount(WH_KEYBOARD_LL));

    HHOOK hook = SetWindowsHookExW(WH_KEYBOARD_LL, &recordKey, nullptr, 0);
    ASSERT_NE(nullptr, hook);
    EXPECT_TRUE(UnhookWindowsHookEx(hook));
    EXPECT_FALSE(UnhookWindowsHookEx(hook));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HOOK_HANDLE), GetLastError());
}

// The last hook goes while another thread injects: the event never waits for a later one, whether it came
// before the input thread was told to end, while it ended or after (then no hook reads it and it lands at once).
TEST_F(HooksTest, AnEventInjectedAsTheLastHookGoesIsPassedOnWithoutALaterOne)
{
    testing_support::Watchdog watchdog("the last hook going while input is injected", std::chrono::seconds(60));
    int stuck = 0;
    for (int round = 0; round < 300; ++round) {
        std::atomic<bool> go{false};
        std::thread injector;
        {
            HookThread hook(WH_MOUSE_LL, &recordMouse<1>);
            compat::desktop::injectMouse({});
            ASSERT_TRUE(compat::desktop::flushInput(5000));
            injector = std::thread([&] {
                while (!go.load()) {
                }
                for (int spin = 0; spin < round * 7; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
                compat::desktop::injectMouse({});
            });
            go = true;
        } // the hook's thread unhooks as it ends
        injector.join();
        stuck += compat::desktop::flushInput(1000) ? 0 : 1;
        watchdog.progress();
    }
    takeSeen();
    EXPECT_EQ(0, stuck) << "rounds whose last event waited for a later one";
}

TEST_F(HooksTest, RefusedHooks)
{
    struct Case {
        int idHook;
        HOOKPROC proc;
        DWORD thread;
        DWORD error;
    } cases[] = {
        {WH_KEYBOARD_LL, &recordKey, GetCurrentThreadId(), ERROR_GLOBAL_ONLY_HOOK},
        {WH_MOUSE_LL, nullptr, 0, ERROR_INVALID_FILTER_PROC},
        {2 /* WH_KEYBOARD */, &recordKey, 0, ERROR_INVALID_HOOK_FILTER},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nullptr, SetWindowsHookExW(c.idHook, c.proc, nullptr, c.thread));
        EXPECT_EQ(c.error, GetLastError());
    }
    compat::desktop::failCall("SetWindowsHookExW", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(nullptr, SetWindowsHookExW(WH_MOUSE_LL, &recordMouse<1>, nullptr, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

TEST_F(HooksTest, CallNextHookExOutsideAHookDoesNothing) { EXPECT_EQ(0, CallNextHookEx(nullptr, HC_ACTION, 0, 0)); }

} // namespace
