// A feed that starts by itself (DISPLAY set) and finds no server there tries the display again every few seconds:
// it reads a server that starts listening later, and one that takes the place of a server that went away, while
// other threads use the desktop all along; a stop from one of them ends it for good.
#include "common/Eventually.h"
#include "common/TempDir.h"
#include "common/Watchdog.h"
#include "common/XServer.h"
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include "x11_desktop_calls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::monitorWidth;

// One round of what the helper and the run host ask of the desktop.
void useTheDesktop()
{
    LASTINPUTINFO info{};
    info.cbSize = sizeof(info);
    GetLastInputInfo(&info);
    GetForegroundWindow();
    monitorWidth();
}

// Waits, using the desktop meanwhile, until a server of that width feeds it.
bool fedBy(long width)
{
    return eventually(
        [width] {
            useTheDesktop();
            return compat::desktop::x11Connected() && monitorWidth() == width;
        },
        20s);
}

// The foreground window the first server fed.
HWND fed = nullptr;

// In a process of its own (the automatic start's state is the process's); 0 when every step held.
int readsTheDisplayWheneverItListens(int number)
{
    GetForegroundWindow(); // the first desktop call tries the display
    const compat::desktop::X11Display none = compat::desktop::x11Display();
    if (none.connected || none.failure != "no X server listens on /tmp/.X11-unix/X" + std::to_string(number)) return 2;
    testing_support::Watchdog watchdog("desktop calls while the display comes and goes", 60s);
    std::atomic<bool> done{false};
    std::atomic<bool> stopped{false};
    std::vector<std::thread> users;
    for (int i = 0; i < 3; ++i) {
        users.emplace_back([&, i] {
            while (!done.load()) {
                useTheDesktop();
                watchdog.progress();
                // The first user stops the feed once asked to: a stop from another thread than the one that
                // started it.
                if (i == 0 && stopped.load() && compat::desktop::x11Connected()) compat::desktop::disconnectX11();
            }
        });
    }
    int result = 0;
    {
        testing_support::Xvfb later(640, 480, number);
        if (!later.running())
            result = 3;
        else if (!fedBy(640))
            result = 4; // never read again before the fix
        else {
            testing_support::XClient client(later.display());
            client.activate(client.createWindow(::getpid(), "a", "A", "on the first server"));
            if (!eventually([] { return (fed = GetForegroundWindow()) != nullptr; }, 10s)) result = 9;
            later.kill();
            if (!eventually([] { return !compat::desktop::x11Connected(); }, 10s)) result = 5;
        }
    }
    if (result == 0) {
        testing_support::Xvfb back(800, 600, number);
        if (!back.running())
            result = 3;
        else if (!fedBy(800) || !compat::desktop::x11Display().connected)
            result = 6;
        else if (IsWindow(fed))
            result = 10; // the window of the server that went away stayed in the desktop
        else {
            stopped = true;
            if (!eventually([] { return !compat::desktop::x11Connected(); }, 10s)) result = 7;
            // Stopped for good: no later attempt feeds the desktop again.
            std::this_thread::sleep_for(4s);
            if (compat::desktop::x11Connected()) result = 8;
        }
    }
    done = true;
    for (std::thread& user : users) user.join();
    return result;
}

TEST(X11FeedStartedByItself, ReadsADisplayThatListensLaterOrComesBackWhileOtherThreadsUseTheDesktop)
{
    int number = -1;
    {
        testing_support::Xvfb probe(64, 64);
        if (!probe.running()) GTEST_SKIP() << "the X11 tests need an Xvfb server: " << probe.why();
        number = testing_support::freeDisplayNumber();
    }
    testing_support::ScopedEnv display{"DISPLAY", ":" + std::to_string(number)};
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 2: the first look found a server; 3: no Xvfb on the number; 4, 6: not read within 20 s; 5, 7: the loss or
    // the stop not seen; 8: read again after the stop; 9: the first server's window not fed; 10: it stayed once
    // the server that came back was read.
    EXPECT_EXIT(std::exit(readsTheDisplayWheneverItListens(number)), ::testing::ExitedWithCode(0), "");
}

} // namespace
