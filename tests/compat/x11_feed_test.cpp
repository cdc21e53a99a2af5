// The desktop model fed by a real X server (a private Xvfb per test, driven by xdotool and a small client).
#include "common/Eventually.h"
#include "common/OneCpu.h"
#include "common/TempDir.h"
#include "common/ThreadState.h"
#include "common/Watchdog.h"
#include "common/XServer.h"
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include "hook_thread.h"
#include "x11_desktop_calls.h"
#include "x11_motion_counter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::HookThread;
using testing_support::tryCopyScreen;
using testing_support::XClient;
using testing_support::xdotool;

namespace {

struct Seen {
    WPARAM message;
    DWORD code; // vkCode or mouseData
    DWORD flags;
    POINT pt;
};
std::mutex seenMutex;
std::vector<Seen> seen;
std::vector<HWND> foregroundEvents;

std::vector<Seen> seenNow()
{
    std::lock_guard lock(seenMutex);
    return seen;
}

LRESULT onMouse(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* e = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
    std::lock_guard lock(seenMutex);
    seen.push_back({wParam, e->mouseData, e->flags, e->pt});
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The tick of every call of the mouse hook.
std::vector<DWORD> hookTicks;

LRESULT onMouseTick(int code, WPARAM wParam, LPARAM lParam)
{
    {
        std::lock_guard lock(seenMutex);
        hookTicks.push_back(GetTickCount());
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

std::vector<DWORD> takeHookTicks()
{
    std::lock_guard lock(seenMutex);
    return std::exchange(hookTicks, {});
}

LRESULT onKey(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* e = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
    std::lock_guard lock(seenMutex);
    seen.push_back({wParam, e->vkCode, e->flags, {}});
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void CALLBACK onWinEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG, LONG, DWORD, DWORD)
{
    std::lock_guard lock(seenMutex);
    if (event == EVENT_SYSTEM_FOREGROUND) foregroundEvents.push_back(window);
}

std::wstring windowText(HWND window)
{
    WCHAR buffer[256] = {};
    GetWindowTextW(window, buffer, 256);
    return buffer;
}

int monitorCount(std::vector<RECT>* rects = nullptr)
{
    struct Found {
        int count = 0;
        std::vector<RECT>* rects;
    } found{0, rects};
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR, HDC, LPRECT rect, LPARAM data) -> BOOL {
            auto* f = reinterpret_cast<Found*>(data);
            ++f->count;
            if (f->rects) f->rects->push_back(*rect);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found.count;
}

DWORD sinceLastInput()
{
    LASTINPUTINFO info{};
    info.cbSize = sizeof(info);
    EXPECT_TRUE(GetLastInputInfo(&info));
    return GetTickCount() - info.dwTime;
}

BOOL screenSaverFlag(UINT action)
{
    BOOL value = FALSE;
    EXPECT_TRUE(SystemParametersInfoW(action, 0, &value, 0));
    return value;
}

std::vector<uint8_t> copyScreen(int x, int y, int width, int height)
{
    std::vector<uint8_t> out;
    EXPECT_TRUE(tryCopyScreen(x, y, width, height, out));
    return out;
}

class X11FeedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        compat::desktop::reset();
        {
            std::lock_guard lock(seenMutex);
            seen.clear();
            foregroundEvents.clear();
            hookTicks.clear();
        }
        if (!server.running()) GTEST_SKIP() << "the X11 tests need an Xvfb server: " << server.why();
        ASSERT_TRUE(compat::desktop::connectX11(server.display()));
        client = std::make_unique<XClient>(server.display());
        ASSERT_TRUE(client->open());
    }
    void TearDown() override
    {
        compat::desktop::reset();
        client.reset();
    }
    int xdo(const std::vector<std::string>& arguments) { return xdotool(server.display(), arguments); }

    testing_support::Xvfb server;
    std::unique_ptr<XClient> client;
};

TEST_F(X11FeedTest, XTestInputReachesTheLowLevelHooksAsInjectedInput)
{
    HookThread hooks([] {
        SetWindowsHookExW(WH_MOUSE_LL, &onMouse, nullptr, 0);
        SetWindowsHookExW(WH_KEYBOARD_LL, &onKey, nullptr, 0);
    });
    // An absolute move warps the pointer (no device moved, no hook event); a relative one is XTEST motion.
    ASSERT_EQ(0, xdo({"mousemove", "290", "190"}));
    ASSERT_EQ(0, xdo({"mousemove_relative", "10", "10"}));
    ASSERT_EQ(0, xdo({"type", "ab"}));
    ASSERT_EQ(0, xdo({"keydown", "alt", "keydown", "f", "keyup", "f", "keyup", "alt"}));
    ASSERT_EQ(0, xdo({"click", "1"}));
    ASSERT_EQ(0, xdo({"click", "4"}));
    ASSERT_EQ(0, xdo({"click", "5"}));

    struct Expected {
        WPARAM message;
        DWORD code;
        DWORD flags;
    };
    const DWORD key = LLKHF_INJECTED, mouse = LLMHF_INJECTED;
    const std::vector<Expected> expected{
        {WM_MOUSEMOVE, 0, mouse},
        {WM_KEYDOWN, 'A', key},
        {WM_KEYUP, 'A', key | LLKHF_UP},
        {WM_KEYDOWN, 'B', key},
        {WM_KEYUP, 'B', key | LLKHF_UP},
        {WM_SYSKEYDOWN, 0xA4, key | LLKHF_ALTDOWN}, // left Alt
        {WM_SYSKEYDOWN, 'F', key | LLKHF_ALTDOWN},
        {WM_SYSKEYUP, 'F', key | LLKHF_ALTDOWN | LLKHF_UP},
        {WM_KEYUP, 0xA4, key | LLKHF_UP},
        {WM_LBUTTONDOWN, 0, mouse},
        {WM_LBUTTONUP, 0, mouse},
        {WM_MOUSEWHEEL, DWORD(WHEEL_DELTA) << 16, mouse},
        {WM_MOUSEWHEEL, DWORD(uint32_t(-WHEEL_DELTA) << 16), mouse},
    };
    ASSERT_TRUE(eventually([&] { return seenNow().size() >= expected.size(); }));
    compat::desktop::flushInput();
    const auto events = seenNow();
    // Moves are checked apart from the rest.
    std::vector<Seen> moves, rest;
    for (const auto& e : events) {
        // xdotool releases a modifier twice (the server passes both on); one release is enough here.
        const bool repeatedRelease =
            !rest.empty() && e.message == WM_KEYUP && rest.back().message == WM_KEYUP && rest.back().code == e.code;
        if (!repeatedRelease) (e.message == WM_MOUSEMOVE ? moves : rest).push_back(e);
    }
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(300, moves.back().pt.x);
    EXPECT_EQ(200, moves.back().pt.y);
    EXPECT_EQ(mouse, moves.back().flags);
    ASSERT_EQ(expected.size() - 1, rest.size());
    for (size_t i = 1; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].message, rest[i - 1].message);
        if (expected[i].message == WM_MOUSEWHEEL || expected[i].code != 0) {
            EXPECT_EQ(expected[i].code, rest[i - 1].code);
        }
        EXPECT_EQ(expected[i].flags, rest[i - 1].flags);
        if (rest[i - 1].message >= WM_MOUSEMOVE) {
            EXPECT_EQ(300, rest[i - 1].pt.x);
        }
    }
}

TEST_F(X11FeedTest, TheActiveWindowIsTheForegroundWithItsProcessClassAndTitle)
{
    HookThread events([] {
        SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, &onWinEvent, 0, 0,
                        WINEVENT_OUTOFCONTEXT);
    });
    const auto first = client->createWindow(::getpid(), "notes", "Notes",
                                            "Stra\xc3\x9f"
                                            "e \xe2\x80\x93 notes \xe2\x9c\x93");
    client->activate(first);
    ASSERT_TRUE(eventually([] { return GetForegroundWindow() != nullptr; }));
    HWND window = GetForegroundWindow();

    DWORD pid = 0;
    EXPECT_NE(0u, GetWindowThreadProcessId(window, &pid));
    EXPECT_EQ(DWORD(::getpid()), pid);
    WCHAR className[64] = {};
    EXPECT_GT(GetClassNameW(window, className, 64), 0);
    EXPECT_EQ(std::wstring(L"Notes"), className);
    EXPECT_EQ(L"Stra\u00dfe \u2013 notes \u2713", windowText(window));
    GUITHREADINFO gui{};
    gui.cbSize = sizeof(gui);
    ASSERT_TRUE(GetGUIThreadInfo(0, &gui));
    EXPECT_EQ(window, gui.hwndActive);

    // The process is the real one: its image path comes from /proc.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    ASSERT_NE(nullptr, process);
    WCHAR path[1024] = {};
    DWORD size = 1024;
    ASSERT_TRUE(QueryFullProcessImageNameW(process, 0, path, &size));
    CloseHandle(process);
    char self[1024] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof(self) - 1), 0);
    EXPECT_EQ(std::string(self), std::string(path, path + size));

    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(seenMutex);
        return !foregroundEvents.empty() && foregroundEvents.back() == window;
    }));

    client->setTitle(first, "renamed");
    EXPECT_TRUE(eventually([&] { return windowText(window) == L"renamed"; }));

    const auto second = client->createWindow(::getpid(), "other", "Other", "second");
    client->activate(second);
    ASSERT_TRUE(eventually([&] { return GetForegroundWindow() != nullptr && GetForegroundWindow() != window; }));
    EXPECT_EQ(L"second", windowText(GetForegroundWindow()));
    EXPECT_TRUE(IsWindow(window));
    client->destroyWindow(first);
    EXPECT_TRUE(eventually([&] { return !IsWindow(window); }));

    client->activate(0);
    EXPECT_TRUE(eventually([] { return GetForegroundWindow() == nullptr; }));
}

TEST_F(X11FeedTest, HostileWindowPropertiesAreReadWithinBounds)
{
    const auto window = client->createWindow(0, "i", "c", "");
    const std::string huge(1 << 20, 'x');
    client->setProperty(window, "_NET_WM_NAME", "UTF8_STRING", 8, huge.data(), int(huge.size()));
    const std::string pidAsText = "1234";
    client->setProperty(window, "_NET_WM_PID", "STRING", 8, pidAsText.data(), int(pidAsText.size()));
    const std::string classWithoutEnd = "lonely";
    client->setProperty(window, "WM_CLASS", "STRING", 8, classWithoutEnd.data(), int(classWithoutEnd.size()));
    client->activate(window);
    ASSERT_TRUE(eventually([] { return GetForegroundWindow() != nullptr; }));
    HWND front = GetForegroundWindow();
    EXPECT_EQ(64 * 1024, GetWindowTextLengthW(front)) << "the title is cut at the bound";
    DWORD pid = 42;
    GetWindowThreadProcessId(front, &pid);
    EXPECT_EQ(0u, pid) << "a process id of the wrong format is no process id";
    WCHAR className[64] = {};
    GetClassNameW(front, className, 64);
    EXPECT_EQ(std::wstring(L"lonely"), className);

    // An active window that does not exist: no properties, no crash, no process.
    client->activate(0x7ffff0);
    ASSERT_TRUE(eventually([&] { return GetForegroundWindow() != front; }));
    pid = 42;
    GetWindowThreadProcessId(GetForegroundWindow(), &pid);
    EXPECT_EQ(0u, pid);
}

TEST_F(X11FeedTest, FollowedWindowsAreBoundedToTheMostRecentlyActive)
{
    std::vector<XClient::WindowId> windows;
    HWND previous = nullptr;
    for (int i = 0; i < 300; ++i) {
        windows.push_back(client->createWindow(::getpid(), "w", "W", "window " + std::to_string(i)));
        client->activate(windows.back());
        ASSERT_TRUE(eventually([&] { return GetForegroundWindow() != nullptr && GetForegroundWindow() != previous; }));
        previous = GetForegroundWindow();
    }
    std::vector<HWND> listed;
    EnumWindows([](HWND window,
                   LPARAM data) -> BOOL { return reinterpret_cast<std::vector<HWND>*>(data)->push_back(window), TRUE; },
                reinterpret_cast<LPARAM>(&listed));
    std::wstring titles;
    for (HWND w : listed) titles += windowText(w) + L"|";
    EXPECT_EQ(256u, listed.size()) << std::string(titles.begin(), titles.end()).substr(0, 400);
    EXPECT_EQ(L"window 299", windowText(GetForegroundWindow()));
}

TEST_F(X11FeedTest, MonitorsAndPixelsComeFromTheScreen)
{
    std::vector<RECT> rects;
    ASSERT_EQ(1, monitorCount(&rects));
    EXPECT_EQ(0, rects[0].left);
    EXPECT_EQ(0, rects[0].top);
    EXPECT_EQ(1920, rects[0].right);
    EXPECT_EQ(1080, rects[0].bottom);

    const int w = 40, h = 24;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 6), p[1] = uint8_t(y * 10), p[2] = uint8_t((x + y) * 3);
        }
    client->putPixels(100, 50, w, h, rgb);
    client->putPixels(1920 - w, 1080 - h, w, h, rgb);

    const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    auto expectPixels = [&](const std::vector<uint8_t>& bits, int visibleWidth, int visibleHeight) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint8_t* got = &bits[size_t(h - 1 - y) * stride + size_t(x) * 3];
                const bool visible = x < visibleWidth && y < visibleHeight;
                const uint8_t* want = &rgb[(size_t(y) * w + x) * 3];
                ASSERT_EQ(visible ? want[2] : 0, got[0]) << x << "," << y;
                ASSERT_EQ(visible ? want[1] : 0, got[1]) << x << "," << y;
                ASSERT_EQ(visible ? want[0] : 0, got[2]) << x << "," << y;
            }
    };
    expectPixels(copyScreen(100, 50, w, h), w, h);
    // Half of the area lies beyond the screen's corner: that part is black.
    const auto corner = copyScreen(1920 - w / 2, 1080 - h / 2, w, h);
    std::vector<uint8_t> shifted(rgb.size(), 0);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x)
            for (int c = 0; c < 3; ++c)
                shifted[(size_t(y) * w + x) * 3 + c] = rgb[(size_t(y + h / 2) * w + x + w / 2) * 3 + c];
    rgb = shifted;
    expectPixels(corner, w / 2, h / 2);
}

TEST_F(X11FeedTest, LastInputAndTheScreenSaverComeFromTheServer)
{
    ASSERT_EQ(0, xdo({"mousemove_relative", "5", "5"}));
    EXPECT_LT(sinceLastInput(), 1000u);
    std::this_thread::sleep_for(400ms); // the idle time grows in real time
    EXPECT_GE(sinceLastInput(), 300u);

    EXPECT_TRUE(screenSaverFlag(SPI_GETSCREENSAVEACTIVE));
    EXPECT_FALSE(screenSaverFlag(SPI_GETSCREENSAVERRUNNING));
    client->screenSaver(true);
    EXPECT_TRUE(eventually([] { return screenSaverFlag(SPI_GETSCREENSAVERRUNNING) != FALSE; }));
    client->screenSaver(false);
    EXPECT_TRUE(eventually([] { return screenSaverFlag(SPI_GETSCREENSAVERRUNNING) == FALSE; }));
}

// Callers that ask the server's idle time one after another, with no pause between, leave the feed's thread
// time for the server's events: the window made active meanwhile becomes the foreground. The callers, the feed's
// thread and the server share one processor, as on a machine of one core, where they contend the most.
TEST_F(X11FeedTest, CallersAskingWithoutPauseLeaveTheFeedTheServersEvents)
{
    testing_support::Watchdog watchdog("idle questions without a pause", 60s);
    const testing_support::OneCpu oneCpu({server.pid()});
    ASSERT_TRUE(oneCpu.held());
    // The askers come first there: the feed's thread and the server run when no asker can, also while other work
    // takes its share of the processor.
    const testing_support::CallerFirst askersFirst({server.pid()});
    constexpr int kAskers = 32;
    std::atomic<bool> done{false};
    std::atomic<int> asking{0}; // askers that have had an answer
    std::vector<std::thread> askers;
    for (int i = 0; i < kAskers; ++i) {
        askers.emplace_back([&] {
            for (bool answered = false; !done.load(); watchdog.progress()) {
                LASTINPUTINFO info{};
                info.cbSize = sizeof(info);
                GetLastInputInfo(&info);
                if (!answered) ++asking;
                answered = true;
            }
        });
    }
    // The window becomes active once every asker asks, so that its event meets the questions.
    const bool allAsking = eventually([&] { return asking.load() == kAskers; }, 30s);
    if (allAsking) {
        client->activate(client->createWindow(::getpid(), "busy", "Busy", "asked all along"));
        EXPECT_TRUE(eventually([] { return GetForegroundWindow() != nullptr; }));
    }
    done = true;
    for (std::thread& asker : askers) asker.join();
    EXPECT_TRUE(allAsking) << asking.load() << " of the askers had an answer";
}

// A mouse that reports up to 1000 times a second: every move the server counted reaches the hook, in a few
// hand-offs a second (the feed gathers for 40 ms: at most two milliseconds with calls, where a hand-off straddles
// one, in each 40 ms of the calls), and the last input is recent at every query, never the present tick (a query at
// the tick of the last input does not count it as recent). How fast the moves come through is bench_x11_feed's,
// and a loaded machine may slow the stream: the hand-offs are counted against the time, not the moves.
TEST_F(X11FeedTest, AThousandHertzMouseReachesTheHooksInBatchesAndKeepsTheLastInputRecent)
{
    testing_support::MotionCounter counter(server.display());
    ASSERT_TRUE(counter.ok());
    takeHookTicks();
    HookThread hooks([] { SetWindowsHookExW(WH_MOUSE_LL, &onMouseTick, nullptr, 0); });
    std::vector<int32_t> missed;
    size_t moves = 0;
    {
        testing_support::MouseStream stream(server.display(), 1000);
        ASSERT_TRUE(eventually([] {
            std::lock_guard lock(seenMutex);
            return hookTicks.size() > 100;
        }));
        // Moves the server reported before this point may still reach the hook after it, none after it before.
        counter.take();
        takeHookTicks();
        for (int query = 0; query < 80; ++query) {
            std::this_thread::sleep_for(37ms); // paces the queries: spread over the stream, off its hand-offs
            LASTINPUTINFO info{};
            info.cbSize = sizeof(info);
            ASSERT_TRUE(GetLastInputInfo(&info));
            const auto age = static_cast<int32_t>(GetTickCount() - info.dwTime);
            if (age <= 0 || age >= 999) missed.push_back(age);
            moves += counter.take();
        }
    }
    // The stream's programs have ended: the server's answers bring its last moves, and what the feed still
    // holds reaches the hook within two hand-offs.
    for (size_t more = counter.take(); more > 0; more = counter.take()) moves += more;
    eventually([&] {
        std::lock_guard lock(seenMutex);
        return hookTicks.size() >= moves;
    });
    ASSERT_TRUE(compat::desktop::flushInput(5000));
    const auto ticks = takeHookTicks();
    EXPECT_TRUE(missed.empty()) << missed.size() << " of 80 queries found the last input not recent, the first "
                                << (missed.empty() ? 0 : missed[0]) << " ms old";
    EXPECT_GE(ticks.size(), moves) << "moves lost on their way to the hook";
    size_t milliseconds = 0;
    for (size_t i = 0; i < ticks.size(); ++i) milliseconds += (i == 0 || ticks[i] != ticks[i - 1]) ? 1 : 0;
    ASSERT_FALSE(ticks.empty());
    const size_t handOffs = (ticks.back() - ticks.front()) / 40 + 1;
    EXPECT_LE(milliseconds, 2 * handOffs) << ticks.size() << " hook calls in " << milliseconds << " ms of "
                                          << ticks.back() - ticks.front() << " ms";
}

TEST_F(X11FeedTest, DisconnectAndResetHandTheModelBackToTheTest)
{
    const auto window = client->createWindow(::getpid(), "a", "A", "a");
    client->activate(window);
    ASSERT_TRUE(eventually([] { return GetForegroundWindow() != nullptr; }));
    HWND fed = GetForegroundWindow();

    compat::desktop::disconnectX11();
    EXPECT_FALSE(compat::desktop::x11Connected());
    EXPECT_FALSE(IsWindow(fed));
    EXPECT_EQ(nullptr, GetForegroundWindow());
    EXPECT_EQ(0, monitorCount());

    const std::set<pid_t> beforeTheFeed = testing_support::threadIds();
    ASSERT_TRUE(compat::desktop::connectX11(server.display()));
    EXPECT_TRUE(eventually([] { return GetForegroundWindow() != nullptr; })) << "the active window is read at once";
    compat::desktop::reset();
    EXPECT_FALSE(compat::desktop::x11Connected());
    compat::desktop::Monitor own;
    own.rect = RECT{0, 0, 640, 480};
    compat::desktop::setMonitors({own});
    const auto other = client->createWindow(::getpid(), "b", "B", "b");
    client->activate(other);
    client->sync();
    // The feed's thread has ended: nothing reads the server any more.
    ASSERT_TRUE(eventually([&] {
        const std::set<pid_t> now = testing_support::threadIds();
        return std::includes(beforeTheFeed.begin(), beforeTheFeed.end(), now.begin(), now.end());
    }));
    EXPECT_EQ(nullptr, GetForegroundWindow()) << "after a reset the server no longer feeds the model";
    std::vector<RECT> rects;
    ASSERT_EQ(1, monitorCount(&rects));
    EXPECT_EQ(640, rects[0].right);
}

TEST_F(X11FeedTest, ALostServerEndsTheFeedButNotTheProcess)
{
    ASSERT_TRUE(compat::desktop::x11Connected());
    EXPECT_TRUE(compat::desktop::x11Display().connected);
    server.kill();
    EXPECT_TRUE(eventually([] { return !compat::desktop::x11Connected(); }));
    const compat::desktop::X11Display lost = compat::desktop::x11Display();
    EXPECT_EQ(lost.name, server.display());
    EXPECT_FALSE(lost.connected);
    EXPECT_EQ(lost.failure, "its X server closed the connection");
    LASTINPUTINFO info{};
    info.cbSize = sizeof(info);
    EXPECT_TRUE(GetLastInputInfo(&info)) << "queries still answer, from the model";
    EXPECT_EQ(1, monitorCount());
    // The monitor the server had gives no picture now: the copy fails, and no pixels of the model stand in.
    std::vector<uint8_t> bits;
    EXPECT_FALSE(tryCopyScreen(0, 0, 16, 8, bits));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_DEVICE_NOT_CONNECTED));
    EXPECT_EQ(std::count(bits.begin(), bits.end(), 0), long(bits.size())) << "the bitmap stays as it was made";
    const auto started = std::chrono::steady_clock::now();
    compat::desktop::disconnectX11();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// A stop of the server while the feed's thread waits for its answers: the reset leaves that thread behind and
// returns within its bound, and once the server answers again the thread ends without writing into the model the
// test set meanwhile. A feed that ended in time closes its connections on its own thread, so a reset never waits
// for the stopped server either.
TEST_F(X11FeedTest, AThreadLeftBehindOnAHungServerWritesNothingAfterTheReset)
{
    testing_support::Watchdog watchdog("a reset on a stopped X server", std::chrono::seconds(120));
    struct Resume { // also when an assertion leaves early: the server answers again
        testing_support::Xvfb& server;
        ~Resume() { server.resume(); }
    } resume{server};
    const auto resetTakes = [] {
        const auto started = std::chrono::steady_clock::now();
        compat::desktop::reset();
        return std::chrono::steady_clock::now() - started;
    };
    // An idle feed's thread ends at once; the reset does not wait for the stopped server to close its connections.
    server.suspend();
    EXPECT_LT(resetTakes(), 10s) << "the reset waited for the stopped server";
    server.resume();
    ASSERT_TRUE(compat::desktop::connectX11(server.display()));
    bool leftBehind = false;
    for (int attempt = 0; attempt < 3 && !leftBehind; ++attempt) {
        if (attempt > 0) {
            server.resume();
            ASSERT_TRUE(compat::desktop::connectX11(server.display()));
        }
        // Windows the feed does not follow yet: each activation makes it ask the server about a new window
        // and add it to the model, so it is busy with requests of its own when the server stops.
        std::vector<XClient::WindowId> windows;
        for (int i = 0; i < 200; ++i) windows.push_back(client->createWindow(::getpid(), "w", "W", "w"));
        client->sync();
        for (auto window : windows) client->activate(window);
        client->sync();
        server.suspend();
        const auto took = resetTakes();
        EXPECT_LT(took, 10s) << "the reset waited for the stopped server";
        leftBehind = took >= 1500ms;
    }
    const size_t threadsAtTheReset = testing_support::threadIds().size();
    compat::desktop::Monitor own;
    own.rect = RECT{0, 0, 640, 480};
    compat::desktop::setMonitors({own});
    server.resume();
    ASSERT_TRUE(leftBehind) << "the feed's thread was never caught waiting on the stopped server";
    // The thread gets its answers now, goes on with the event it was handling and ends.
    ASSERT_TRUE(eventually([&] { return testing_support::threadIds().size() < threadsAtTheReset; }, 10s));
    EXPECT_EQ(nullptr, GetForegroundWindow());
    std::vector<RECT> rects;
    ASSERT_EQ(1, monitorCount(&rects));
    EXPECT_EQ(640, rects[0].right);
}

// A server that stops answering once the feed reads it holds no caller of the desktop past a bound, on any
// thread: hooks, the foreground, monitors, pixels, idle time and the screen saver all answer (pixels and idle
// time as the server left them: no picture, the model's last input). The display reads as one whose server does
// not answer, and the feed answers again with its server.
TEST_F(X11FeedTest, AServerThatStopsAnsweringHoldsNoCallerAndIsReadAgainOnceItAnswers)
{
    struct Resume { // also when an assertion leaves early: the server answers again
        testing_support::Xvfb& server;
        ~Resume() { server.resume(); }
    } resume{server};
    ASSERT_TRUE(compat::desktop::x11Display().connected);
    server.suspend();
    {
        testing_support::Watchdog watchdog("desktop calls on a stopped X server", std::chrono::seconds(20));
        std::vector<std::thread> callers;
        for (int i = 0; i < 3; ++i) {
            callers.emplace_back([&] {
                for (int round = 0; round < 4; ++round) {
                    HHOOK hook = SetWindowsHookExW(WH_MOUSE_LL, &onMouse, nullptr, 0);
                    sinceLastInput();
                    screenSaverFlag(SPI_GETSCREENSAVERRUNNING);
                    GetForegroundWindow();
                    monitorCount();
                    std::vector<uint8_t> bits;
                    tryCopyScreen(0, 0, 16, 8, bits);
                    UnhookWindowsHookEx(hook);
                    watchdog.progress();
                }
            });
        }
        for (std::thread& caller : callers) caller.join();
    }
    const compat::desktop::X11Display silent = compat::desktop::x11Display();
    EXPECT_FALSE(silent.connected);
    EXPECT_EQ(silent.failure, "its X server does not answer");
    EXPECT_EQ(1, monitorCount()) << "the monitors stay as the server left them";

    server.resume();
    std::vector<uint8_t> bits;
    EXPECT_TRUE(eventually([&] { return tryCopyScreen(0, 0, 16, 8, bits) && compat::desktop::x11Display().connected; }))
        << "the feed answers again with its server";
}

TEST_F(X11FeedTest, StopsAndRestartsWhileInputStreamsAndOtherThreadsQuery)
{
    HookThread hooks([] { SetWindowsHookExW(WH_MOUSE_LL, &onMouse, nullptr, 0); });
    std::atomic<bool> done{false};
    std::atomic<int> passes{0};
    testing_support::MouseStream stream(server.display());
    std::thread reader([&] {
        while (!done.load()) {
            sinceLastInput();
            copyScreen(0, 0, 16, 16);
            GetForegroundWindow();
            ++passes;
        }
    });
    for (int round = 0; round < 5; ++round) {
        // The other thread queries the running feed before each stop.
        const int before = passes.load();
        eventually([&] { return passes.load() >= before + 2; });
        if (round % 2 == 0) {
            // Stopped from another thread than the one that connected.
            std::thread([] { compat::desktop::disconnectX11(); }).join();
        } else {
            compat::desktop::disconnectX11();
        }
        EXPECT_FALSE(compat::desktop::x11Connected());
        ASSERT_TRUE(compat::desktop::connectX11(server.display()));
    }
    EXPECT_TRUE(eventually([] { return !seenNow().empty(); }));
    done = true;
    reader.join();
}

// Threads of the process that are not among those.
std::set<pid_t> threadsBesides(const std::set<pid_t>& before)
{
    std::set<pid_t> now = testing_support::threadIds();
    for (pid_t id : before) now.erase(id);
    return now;
}

// A feed that started by itself (DISPLAY set) ends with the process's last hook, as at the platform's shutdown,
// so no thread of it outlives the providers, whichever hook goes last; the next desktop call starts it again.
// With the WinEvent hook last, the feed still hands input over once no low-level hook reads it.
// Threads are told apart by id, not counted: a thread just joined can still be listed for a moment.
bool feedEndsWithTheLastHook(bool winEventLast, const std::string& display)
{
    std::thread([] {}).join(); // ThreadSanitizer starts a thread of its own with the process's first one
    const std::set<pid_t> before = testing_support::threadIds();
    HWINEVENTHOOK events = SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, &onWinEvent, 0, 0,
                                           WINEVENT_OUTOFCONTEXT);
    HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, &onMouse, nullptr, 0);
    if (!events || !mouse || !compat::desktop::x11Connected() || threadsBesides(before).empty()) return false;
    if (winEventLast) {
        UnhookWindowsHookEx(mouse);
        if (!compat::desktop::x11Connected()) return false; // the WinEvent hook still needs it
        {
            testing_support::MotionCounter counter(display);
            if (!counter.ok()) return false;
            testing_support::MouseStream stream(display, 1000);
            size_t moves = 0;
            if (!eventually([&] { return (moves += counter.take()) >= 100; }, 10s)) return false;
        }
        if (!compat::desktop::flushInput(5000)) return false;
        UnhookWinEvent(events);
    } else {
        UnhookWinEvent(events);
        if (!compat::desktop::x11Connected()) return false; // the mouse hook still needs it
        UnhookWindowsHookEx(mouse);
    }
    if (compat::desktop::x11Connected()) return false;
    if (!eventually([&] { return threadsBesides(before).empty(); })) return false;
    GetForegroundWindow();
    return compat::desktop::x11Connected();
}

TEST(X11FeedStartedByItself, EndsWithTheLastHookAndStartsAgainOnUse)
{
    testing_support::Xvfb server;
    if (!server.running()) GTEST_SKIP() << "the X11 tests need an Xvfb server: " << server.why();
    testing_support::ScopedEnv display{"DISPLAY", server.display()};
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(feedEndsWithTheLastHook(false, server.display()) ? 0 : 1), ::testing::ExitedWithCode(0), "")
        << "the mouse hook last";
    EXPECT_EXIT(std::exit(feedEndsWithTheLastHook(true, server.display()) ? 0 : 1), ::testing::ExitedWithCode(0), "")
        << "the WinEvent hook last";
}

TEST(X11FeedWithoutServer, ADisplayThatCannotOpenLeavesTheModelAsItIs)
{
    compat::desktop::reset();
    compat::desktop::Monitor own;
    own.rect = RECT{0, 0, 800, 600};
    compat::desktop::setMonitors({own});
    EXPECT_FALSE(compat::desktop::connectX11(":4093"));
    EXPECT_FALSE(compat::desktop::x11Connected());
    EXPECT_EQ(1, monitorCount());
    const compat::desktop::X11Display display = compat::desktop::x11Display();
    EXPECT_EQ(display.name, ":4093");
    EXPECT_FALSE(display.connected);
    EXPECT_EQ(display.failure, "no X server listens on /tmp/.X11-unix/X4093");
    compat::desktop::reset();
}

} // namespace
