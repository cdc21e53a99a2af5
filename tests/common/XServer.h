// A private X server for one test (Xvfb on a display number of its own choosing) and a small client that
// plays the desktop's other programs: windows with EWMH properties, the active window, screen pixels,
// the screen saver and XTEST input. Xlib stays inside the .cpp, so its macros never meet the tests.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A display number that no server of this machine uses now (no socket in /tmp/.X11-unix, no lock file), drawn
// at random far above the numbers servers pick for themselves (the lowest free one), so that tests running at once
// keep apart; -1 when none was found.
int freeDisplayNumber();

class Xvfb {
public:
    // Starts Xvfb with one 24-bit screen of the size, on the display number given (-1: one it picks itself);
    // check running(), and skip with why() when it is not.
    explicit Xvfb(int width = 1920, int height = 1080, int number = -1);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    bool running() const { return pid_ > 0 && !display_.empty(); }
    const std::string& why() const { return why_; }
    // ":N"
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }
    // Ends the server at once (a desktop that goes away under its clients).
    void kill();
    // Stops the server (SIGSTOP) so that it answers nothing, and lets it go on (SIGCONT).
    void suspend();
    void resume();

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string why_;
};

// Runs xdotool against the display; its exit code (-1 when it could not run or did not end in 10 s).
int xdotool(const std::string& display, const std::vector<std::string>& arguments);

// xdotool moving the pointer in a loop, as a child process, until the object goes: as fast as it can start
// (movesPerSecond 0), or about movesPerSecond XTEST moves a second from one process.
class MouseStream {
public:
    explicit MouseStream(const std::string& display, int movesPerSecond = 0);
    ~MouseStream();
    MouseStream(const MouseStream&) = delete;
    MouseStream& operator=(const MouseStream&) = delete;

private:
    pid_t pid_ = -1;
};

class XClient {
public:
    using WindowId = unsigned long;
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    bool open() const { return display_ != nullptr; }

    // A mapped top-level window with _NET_WM_PID (when pid > 0), WM_CLASS and _NET_WM_NAME.
    WindowId createWindow(pid_t pid, const std::string& instance, const std::string& className,
                          const std::string& title);
    void destroyWindow(WindowId window);
    void setTitle(WindowId window, const std::string& utf8);
    // Any property, as a hostile program could set it (format 8, 16 or 32; for 32 the items are longs).
    void setProperty(WindowId window, const std::string& name, const std::string& type, int format, const void* data,
                     int items);
    // _NET_ACTIVE_WINDOW of the root window, as a window manager sets it (0: none).
    void activate(WindowId window);
    // Puts pixels (top row first, red, green, blue) on the root window at the point.
    void putPixels(int x, int y, int width, int height, const std::vector<uint8_t>& rgb);
    // Starts (true) or ends the screen saver.
    void screenSaver(bool on);
    // XTEST input, as xdotool makes it, for streams too fast for a program per event.
    void moveMouse(int x, int y);
    // Sends every request and waits for the server to have handled them.
    void sync();
    WindowId root() const;

private:
    void* display_ = nullptr;
    bool lost_ = false;
};

} // namespace testing_support
