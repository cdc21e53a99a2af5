#include "XServer.h"

#include "common/Eventually.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>

namespace testing_support {

namespace {

Display* dpy(void* display) { return static_cast<Display*>(display); }

// Forks and runs the program; the child dies with the test process.
pid_t spawn(const std::vector<std::string>& arguments, int keepFd = -1)
{
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, 0), ::dup2(devnull, 1), ::dup2(devnull, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd) ::close(fd);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

bool onPath(const char* program)
{
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= rest.size()) {
        size_t end = rest.find(':', start);
        if (end == std::string::npos) end = rest.size();
        if (::access((rest.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

int waitExit(pid_t pid, std::chrono::milliseconds timeout)
{
    int status = 0;
    if (eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout))
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// The process's children, as the kernel lists them.
std::vector<pid_t> childrenOf(pid_t pid)
{
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (pid_t child = 0; list >> child;) children.push_back(child);
    return children;
}

// The process has exited (a zombie or gone): its connections are closed.
bool ended(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t name = line.rfind(')');
    return name == std::string::npos || name + 2 >= line.size() || line[name + 2] == 'Z' || line[name + 2] == 'X';
}

} // namespace

int freeDisplayNumber()
{
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> numbers(5000, 29999);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int number = numbers(random);
        struct stat status {};
        if (::stat(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), &status) != 0 &&
            ::stat(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), &status) != 0)
            return number;
    }
    return -1;
}

Xvfb::Xvfb(int width, int height, int number)
{
    if (!onPath("Xvfb")) {
        why_ = "Xvfb is not installed (Debian package xvfb)";
        return;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        why_ = "no pipe for Xvfb";
        return;
    }
    ::fcntl(fds[1], F_SETFD, 0);
    // The server writes its display number (one it picks, unless given) to the pipe once it accepts clients.
    std::vector<std::string> arguments{"Xvfb"};
    if (number >= 0) arguments.push_back(":" + std::to_string(number));
    arguments.insert(arguments.end(),
                     {"-displayfd", std::to_string(fds[1]), "-screen", "0",
                      std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"});
    pid_ = spawn(arguments, fds[1]);
    ::close(fds[1]);
    std::string listening;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        if (::read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        listening.push_back(c);
    }
    ::close(fds[0]);
    if (listening.empty()) {
        why_ = "Xvfb did not start";
        kill();
        return;
    }
    display_ = ":" + listening;
}

Xvfb::~Xvfb() { kill(); }

void Xvfb::kill()
{
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

void Xvfb::suspend()
{
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void Xvfb::resume()
{
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

int xdotool(const std::string& display, const std::vector<std::string>& arguments)
{
    if (!onPath("xdotool")) return -1;
    std::vector<std::string> argv{"env", "DISPLAY=" + display, "xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const pid_t pid = spawn(argv);
    if (pid < 0) return -1;
    return waitExit(pid, std::chrono::seconds(10));
}

MouseStream::MouseStream(const std::string& display, int movesPerSecond)
{
    std::string moves = "mousemove_relative -- 2 1 mousemove_relative -- -2 -1";
    if (movesPerSecond > 0) {
        // One xdotool a second, pausing between its moves. Its own time per move comes on top of the pause and
        // grows on a busy machine, so the pause leaves room for it: at least the rate asked, more when idle.
        const std::string pause = " sleep " + std::to_string(0.5 / movesPerSecond) + " ";
        moves.clear();
        for (int i = 0; i < movesPerSecond / 2; ++i)
            moves += "mousemove_relative -- 2 1" + pause + "mousemove_relative -- -2 -1" + pause;
    }
    pid_ = spawn({"env", "DISPLAY=" + display, "sh", "-c", "while :; do xdotool " + moves + " || exit; done"});
}

MouseStream::~MouseStream()
{
    if (pid_ <= 0) return;
    // The shell is held still so that it starts no other xdotool, and the one it runs is ended and waited for
    // (it stays the held shell's zombie): no move of the stream is sent after this.
    int status = 0;
    if (::kill(pid_, SIGSTOP) == 0 && ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status)) {
        for (pid_t child : childrenOf(pid_)) {
            ::kill(child, SIGKILL);
            eventually([&] { return ended(child); }, std::chrono::seconds(10), std::chrono::milliseconds(1));
        }
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
}

XClient::XClient(const std::string& display)
{
    display_ = XOpenDisplay(display.c_str());
    // A test may end the server under the client: that is no reason to end the test process.
    if (display_ != nullptr)
        XSetIOErrorExitHandler(
            dpy(display_), [](Display*, void* lost) { *static_cast<bool*>(lost) = true; }, &lost_);
}

XClient::~XClient()
{
    if (display_ != nullptr && !lost_) XCloseDisplay(dpy(display_));
}

XClient::WindowId XClient::root() const { return DefaultRootWindow(dpy(display_)); }

XClient::WindowId XClient::createWindow(pid_t pid, const std::string& instance, const std::string& className,
                                        const std::string& title)
{
    Display* d = dpy(display_);
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
    if (pid > 0) {
        long value = pid;
        XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
    }
    std::string cls = instance + '\0' + className + '\0';
    XChangeProperty(d, w, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(cls.data()), int(cls.size()));
    setTitle(w, title);
    XMapWindow(d, w);
    sync();
    return w;
}

void XClient::destroyWindow(WindowId window)
{
    XDestroyWindow(dpy(display_), window);
    sync();
}

void XClient::setTitle(WindowId window, const std::string& utf8)
{
    Display* d = dpy(display_);
    XChangeProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()), int(utf8.size()));
    sync();
}

void XClient::setProperty(WindowId window, const std::string& name, const std::string& type, int format,
                          const void* data, int items)
{
    Display* d = dpy(display_);
    XChangeProperty(d, window, XInternAtom(d, name.c_str(), False), XInternAtom(d, type.c_str(), False), format,
                    PropModeReplace, static_cast<const unsigned char*>(data), items);
    sync();
}

void XClient::activate(WindowId window)
{
    long value = long(window);
    setProperty(root(), "_NET_ACTIVE_WINDOW", "WINDOW", 32, &value, 1);
}

void XClient::putPixels(int x, int y, int width, int height, const std::vector<uint8_t>& rgb)
{
    Display* d = dpy(display_);
    const int screen = DefaultScreen(d);
    // A 32-bit ZPixmap in the server's own channel order (Xvfb's 24-bit visual: 0x00RRGGBB).
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (uint32_t(rgb[i * 3]) << 16) | (uint32_t(rgb[i * 3 + 1]) << 8) | rgb[i * 3 + 2];
    XImage* image = XCreateImage(d, DefaultVisual(d, screen), unsigned(DefaultDepth(d, screen)), ZPixmap, 0,
                                 reinterpret_cast<char*>(pixels.data()), unsigned(width), unsigned(height), 32, 0);
    GC gc = XCreateGC(d, DefaultRootWindow(d), 0, nullptr);
    XPutImage(d, DefaultRootWindow(d), gc, image, 0, 0, x, y, unsigned(width), unsigned(height));
    XFreeGC(d, gc);
    image->data = nullptr; // owned by the vector
    XDestroyImage(image);
    sync();
}

void XClient::screenSaver(bool on)
{
    XForceScreenSaver(dpy(display_), on ? ScreenSaverActive : ScreenSaverReset);
    sync();
}

void XClient::moveMouse(int x, int y)
{
    XTestFakeMotionEvent(dpy(display_), -1, x, y, CurrentTime);
    XFlush(dpy(display_));
}

void XClient::sync() { XSync(dpy(display_), False); }

} // namespace testing_support
