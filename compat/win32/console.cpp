// The console model (attach, allocate, free, system menu, standard handles) and the C runtime's
// descriptor calls over it.
#include "compat/win32/api/console.h"
#include "compat/win32/api/crt.h"
#include "compat/win32/desktop/processes.h"
#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/fatal_signal.h"
#include "compat/win32/internal/kernel_object.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>

namespace {

// A standard stream of the process behind a console handle.
class StdStream : public compat::KernelObject {
public:
    explicit StdStream(int fd) : fd(fd) {}
    const int fd;
};

struct ConsoleModel {
    std::mutex mutex;
    std::optional<bool> parentHasConsole;
    compat::desktop::ConsoleState state;
    std::deque<char> input;
    bool sigintChanged = false;
    HANDLE std[3] = {nullptr, nullptr, nullptr};
};

ConsoleModel& model()
{
    static ConsoleModel* m = new ConsoleModel;
    return *m;
}

HWND const kConsoleWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0xC0501E00u));
HMENU const kConsoleMenu = reinterpret_cast<HMENU>(static_cast<uintptr_t>(0xC0501E04u));

bool hasConsole(const ConsoleModel& m) { return m.state.attached || m.state.allocated; }

void resetConsole()
{
    auto& m = model();
    std::lock_guard lock(m.mutex);
    m.parentHasConsole.reset();
    m.state = compat::desktop::ConsoleState{};
    m.input.clear();
    if (m.sigintChanged) {
        compat::fatal::restoreDefaultAction(SIGINT);
        m.sigintChanged = false;
    }
}

const bool registered = (compat::registerReset(&resetConsole), true);

} // namespace

namespace compat::desktop {

void setParentConsole(bool parentHasConsole)
{
    (void)registered;
    auto& m = model();
    std::lock_guard lock(m.mutex);
    m.parentHasConsole = parentHasConsole;
}

ConsoleState consoleState()
{
    auto& m = model();
    std::lock_guard lock(m.mutex);
    return m.state;
}

void queueConsoleInput(const std::string& keys)
{
    auto& m = model();
    std::lock_guard lock(m.mutex);
    m.input.insert(m.input.end(), keys.begin(), keys.end());
}

} // namespace compat::desktop

BOOL AttachConsole(DWORD processId)
{
    if (compat::shouldFail("AttachConsole")) return FALSE;
    auto& m = model();
    std::lock_guard lock(m.mutex);
    if (hasConsole(m)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (processId != ATTACH_PARENT_PROCESS && processId != static_cast<DWORD>(::getppid())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool parent = m.parentHasConsole ? *m.parentHasConsole : (::isatty(STDOUT_FILENO) || ::isatty(STDERR_FILENO));
    if (!parent) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    m.state.attached = true;
    return TRUE;
}

BOOL AllocConsole()
{
    if (compat::shouldFail("AllocConsole")) return FALSE;
    auto& m = model();
    std::lock_guard lock(m.mutex);
    if (hasConsole(m)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    m.state.allocated = true;
    m.state.closeRemoved = false;
    return TRUE;
}

BOOL FreeConsole()
{
    if (compat::shouldFail("FreeConsole")) return FALSE;
    auto& m = model();
    std::lock_guard lock(m.mutex);
    if (!hasConsole(m)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    m.state.attached = false;
    m.state.allocated = false;
    ++m.state.freeCount;
    return TRUE;
}

HWND GetConsoleWindow()
{
    auto& m = model();
    std::lock_guard lock(m.mutex);
    return hasConsole(m) ? kConsoleWindow : nullptr;
}

BOOL SetConsoleOutputCP(UINT codePage)
{
    if (compat::shouldFail("SetConsoleOutputCP")) return FALSE;
    auto& m = model();
    std::lock_guard lock(m.mutex);
    if (!hasConsole(m)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    m.state.outputCodePage = codePage;
    return TRUE;
}

UINT GetConsoleOutputCP()
{
    auto& m = model();
    std::lock_guard lock(m.mutex);
    return hasConsole(m) ? m.state.outputCodePage : 0;
}

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add)
{
    if (compat::shouldFail("SetConsoleCtrlHandler")) return FALSE;
    if (handler) return TRUE; // handler routines are accepted; the stand-in raises no console events
    auto& m = model();
    std::lock_guard lock(m.mutex);
    m.state.ctrlCIgnored = add != FALSE;
    if (add)
        ::signal(SIGINT, SIG_IGN);
    else
        compat::fatal::restoreDefaultAction(SIGINT);
    m.sigintChanged = true;
    return TRUE;
}

HANDLE GetStdHandle(DWORD stdHandle)
{
    if (compat::shouldFail("GetStdHandle")) return INVALID_HANDLE_VALUE;
    int fd = stdHandle == STD_INPUT_HANDLE ? 0
        : stdHandle == STD_OUTPUT_HANDLE   ? 1
        : stdHandle == STD_ERROR_HANDLE    ? 2
                                           : -1;
    if (fd < 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    auto& m = model();
    std::lock_guard lock(m.mutex);
    if (!m.std[fd]) m.std[fd] = compat::registerHandle(std::make_shared<StdStream>(fd));
    return m.std[fd];
}

HMENU GetSystemMenu(HWND window, BOOL)
{
    if (compat::shouldFail("GetSystemMenu")) return nullptr;
    if (window != GetConsoleWindow() || !window) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    return kConsoleMenu;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags)
{
    if (compat::shouldFail("DeleteMenu")) return FALSE;
    auto& m = model();
    std::lock_guard lock(m.mutex);
    if (menu != kConsoleMenu || !hasConsole(m)) {
        SetLastError(ERROR_INVALID_MENU_HANDLE);
        return FALSE;
    }
    if ((flags & MF_BYPOSITION) || position != SC_CLOSE) {
        SetLastError(ERROR_NOT_FOUND);
        return FALSE;
    }
    m.state.closeRemoved = true;
    return TRUE;
}

int _open_osfhandle(intptr_t osHandle, int)
{
    auto stream = compat::lookupHandleAs<StdStream>(reinterpret_cast<HANDLE>(osHandle));
    if (!stream) return -1;
    return ::dup(stream->fd);
}

int _dup2(int from, int to) { return ::dup2(from, to) < 0 ? -1 : 0; }
int _close(int fd) { return ::close(fd); }

int _open(const char* path, int flags, int mode)
{
    int posix = O_CLOEXEC | ((flags & _O_WRONLY) ? O_WRONLY : O_RDONLY);
    if (flags & _O_CREAT) posix |= O_CREAT;
    if (flags & _O_TRUNC) posix |= O_TRUNC;
    mode_t permissions = ((mode & _S_IREAD) ? S_IRUSR : 0) | ((mode & _S_IWRITE) ? S_IWUSR : 0);
    return ::open(path, posix, permissions);
}

int _write(int fd, const void* buffer, unsigned int count)
{
    const char* at = static_cast<const char*>(buffer);
    unsigned int left = count;
    while (left > 0) {
        ssize_t written = ::write(fd, at, left);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return count == left ? -1 : static_cast<int>(count - left);
        at += written;
        left -= static_cast<unsigned int>(written);
    }
    return static_cast<int>(count);
}
int _fileno(FILE* stream) { return ::fileno(stream); }
FILE* _fdopen(int fd, const char* mode) { return ::fdopen(fd, mode); }

int _getch()
{
    {
        auto& m = model();
        std::lock_guard lock(m.mutex);
        if (!m.input.empty()) {
            char c = m.input.front();
            m.input.pop_front();
            return static_cast<unsigned char>(c);
        }
    }
    if (!::isatty(STDIN_FILENO)) return '\r';
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return '\r';
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    unsigned char c = '\r';
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return n == 1 ? c : '\r';
}
