// A display whose server accepts the connection and never answers (a stopped Xvfb, a listener on the display's
// socket or loopback port that holds every connection): the desktop calls of every thread return, the display
// reads as one whose server does not answer, and the feed reads a server that answers later. Also when such a
// listener takes the number of a display that went away, while the feed tries it again every few seconds.
#include "common/Eventually.h"
#include "common/SilentDisplay.h"
#include "common/TempDir.h"
#include "common/Watchdog.h"
#include "common/XServer.h"
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include "hook_thread.h"
#include "x11_desktop_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::monitorWidth;
using testing_support::SilentDisplay;

// A copy of the screen's first pixels, as a screenshot takes them; false when it failed.
bool copyScreen()
{
    std::vector<uint8_t> bits;
    return testing_support::tryCopyScreen(0, 0, 16, 8, bits);
}

LRESULT CALLBACK passOn(int code, WPARAM wParam, LPARAM lParam)
{
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The low-level hooks, as the input provider installs them on a thread of its own.
std::unique_ptr<testing_support::HookThread> hookInput()
{
    return std::make_unique<testing_support::HookThread>([] {
        SetWindowsHookExW(WH_MOUSE_LL, &passOn, nullptr, 0);
        SetWindowsHookExW(WH_KEYBOARD_LL, &passOn, nullptr, 0);
    });
}

// One round of the other desktop calls the helper and the run host make: foreground, monitors, pixels, idle.
void useTheDesktop()
{
    LASTINPUTINFO info{};
    info.cbSize = sizeof(info);
    GetLastInputInfo(&info);
    BOOL running = FALSE;
    SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
    GetForegroundWindow();
    monitorWidth();
    copyScreen();
}

// Threads that use the desktop in rounds, each returned round reported to the watchdog.
class DesktopUsers {
public:
    DesktopUsers(testing_support::Watchdog& watchdog, int count)
    {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this, &watchdog] {
                while (!done_.load()) {
                    useTheDesktop();
                    rounds_.fetch_add(1);
                    watchdog.progress();
                }
            });
    }
    ~DesktopUsers()
    {
        done_ = true;
        for (std::thread& thread : threads_) thread.join();
    }
    int rounds() const { return rounds_.load(); }

private:
    std::atomic<bool> done_{false};
    std::atomic<int> rounds_{0};
    std::vector<std::thread> threads_;
};

void say(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

enum class Silence { Socket, Loopback, StoppedServer };

// In a process of its own (the feed that starts by itself is the process's): the first desktop call and those
// of other threads return, and the display is named as one whose server does not answer. On a listener the
// attempts that come due again reach it and hold nothing either; a stopped server that answers later is read.
// 0 when every step held.
int silentAtTheStart(Silence silence, testing_support::Xvfb* stopped)
{
    std::optional<SilentDisplay> listener;
    std::string failure;
    if (stopped) {
        failure = "the X server on /tmp/.X11-unix/X" + stopped->display().substr(1) + " does not answer";
    } else {
        listener.emplace(silence == Silence::Socket ? SilentDisplay::Kind::UnixSocket : SilentDisplay::Kind::Loopback);
        if (!listener->listening()) {
            say(listener->why());
            return 10;
        }
        ::setenv("DISPLAY", listener->display().c_str(), 1);
        failure = "the X server on " + listener->where() + " does not answer";
    }
    testing_support::Watchdog watchdog("desktop calls on a display whose server does not answer", 20s);
    const auto hooks = hookInput(); // the first desktop call tries the display
    GetForegroundWindow();
    watchdog.progress();
    const compat::desktop::X11Display first = compat::desktop::x11Display();
    if (first.connected) return 2;
    if (first.failure != failure) {
        say("the display's failure: \"" + first.failure + "\"");
        return 3;
    }
    DesktopUsers users(watchdog, 3);
    if (!eventually([&] { return users.rounds() >= 30; }, 10s)) return 4;
    if (listener) {
        // The first attempt and one that came due again a few seconds later.
        if (!eventually([&] { return listener->accepted() >= 2; }, 15s)) return 5;
        return compat::desktop::x11Display().connected ? 6 : 0;
    }
    stopped->resume();
    if (!eventually([] { return compat::desktop::x11Display().connected && monitorWidth() == 320; }, 20s)) return 7;
    return copyScreen() ? 0 : 8;
}

struct SilentRow {
    const char* name;
    Silence silence;
};
class X11FeedWithASilentServer : public ::testing::TestWithParam<SilentRow> {};

TEST_P(X11FeedWithASilentServer, TheFirstDesktopCallAndTheOthersReturnAndTheDisplayDoesNotAnswer)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::optional<testing_support::Xvfb> server;
    std::optional<testing_support::ScopedEnv> named;
    if (GetParam().silence == Silence::StoppedServer) {
        server.emplace(320, 200);
        if (!server->running()) GTEST_SKIP() << "needs an Xvfb server: " << server->why();
        server->suspend();
        named.emplace("DISPLAY", server->display());
    }
    struct Resume { // the server answers again whatever the test found
        std::optional<testing_support::Xvfb>& server;
        ~Resume()
        {
            if (server) server->resume();
        }
    } resume{server};
    // 2, 6: the display read as open; 3: another failure named; 4: the other threads' calls did not return; 5:
    // no attempt came due again; 7: the server that answered late not read; 8: no picture from it; 10: no
    // listener. A call that never returns fails through the watchdog.
    EXPECT_EXIT(std::exit(silentAtTheStart(GetParam().silence, server ? &*server : nullptr)),
                ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Silences, X11FeedWithASilentServer,
                         ::testing::Values(SilentRow{"ListenerOnTheSocket", Silence::Socket},
                                           SilentRow{"ListenerOnTheLoopbackPort", Silence::Loopback},
                                           SilentRow{"StoppedServer", Silence::StoppedServer}),
                         [](const auto& info) { return std::string(info.param.name); });

// A display that was read goes away and a listener that never answers takes its number: the attempts to read it
// again hold no desktop call of any thread, the display still reads as the one that went away, and a server that
// comes back on the number once the listener has gone is read. 0 when every step held.
int silentAfterALostDisplay(int number)
{
    const std::string display = ":" + std::to_string(number);
    const auto hooks = hookInput();
    {
        testing_support::Xvfb first(640, 480, number);
        if (!first.running()) return 2;
        if (!eventually(
                [] {
                    useTheDesktop();
                    return compat::desktop::x11Connected() && monitorWidth() == 640;
                },
                20s))
            return 3;
    }
    if (!eventually([] { return !compat::desktop::x11Connected(); }, 10s)) return 4;
    testing_support::Watchdog watchdog("desktop calls while a silent listener holds a lost display's number", 20s);
    {
        SilentDisplay listener(SilentDisplay::Kind::UnixSocket, number);
        if (!listener.listening()) return 5;
        DesktopUsers users(watchdog, 3);
        // The attempts come due every few seconds; each one reaches the listener.
        if (!eventually([&] { return listener.accepted() >= 2; }, 15s)) return 6;
        const compat::desktop::X11Display lost = compat::desktop::x11Display();
        if (lost.connected || lost.name != display) return 7;
        if (lost.failure != "its X server closed the connection") {
            say("the display's failure: \"" + lost.failure + "\"");
            return 8;
        }
    }
    watchdog.progress();
    testing_support::Xvfb back(800, 600, number);
    if (!back.running()) return 2;
    DesktopUsers users(watchdog, 2);
    return eventually([] { return compat::desktop::x11Display().connected && monitorWidth() == 800; }, 20s) ? 0 : 9;
}

TEST(X11FeedWithASilentServerAfterALostDisplay, NoDesktopCallWaitsForTheAttemptsAndTheServerThatComesBackIsRead)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int number = -1;
    {
        testing_support::Xvfb probe(64, 64);
        if (!probe.running()) GTEST_SKIP() << "needs an Xvfb server: " << probe.why();
        number = testing_support::freeDisplayNumber();
    }
    ASSERT_GE(number, 0);
    testing_support::ScopedEnv named("DISPLAY", ":" + std::to_string(number));
    // 2, 5: no server or listener on the number; 3: the first server not read; 4: its loss not seen; 6: the
    // attempts never reached the listener; 7, 8: the display named otherwise; 9: the server that came back not
    // read. A call held by an attempt fails through the watchdog.
    EXPECT_EXIT(std::exit(silentAfterALostDisplay(number)), ::testing::ExitedWithCode(0), "");
}

} // namespace
