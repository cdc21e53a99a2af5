// The parent of the calling process as Windows keeps it. On Windows a process's parent id is the process that
// created it, for its whole life, also once that one ended; Linux hands an orphan to PID 1 or to a subreaper, so a
// child whose parent ended just after starting it would take that process for its parent. A launcher names itself
// in the child's environment; the child takes the entry as it loads (and keeps it from its own children).
#include "compat/win32/internal/process_creator.h"

#include "compat/win32/desktop/processes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace compat::process {

namespace {

constexpr const char* kVariable = "KESTRION_COMPAT_CREATOR";

struct Creator {
    pid_t pid = 0; // 0: none named
    unsigned long long start = 0;
    pid_t takenIn = 0; // the process that took the entry (a fork of it has a parent of its own)
};

// Digits only, at most the count, as a number.
bool number(const char* text, size_t count, unsigned long long& value)
{
    if (count == 0 || count > 20) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned long long>(text[i] - '0');
    }
    return true;
}

// "<pid>:<start time>", as creatorEnvironmentEntry writes it; anything else names no creator.
Creator takeCreator()
{
    Creator creator;
    creator.takenIn = ::getpid();
    if (const char* value = std::getenv(kVariable)) {
        const size_t length = ::strnlen(value, 64);
        const char* colon = static_cast<const char*>(std::memchr(value, ':', length));
        unsigned long long pid = 0, start = 0;
        if (colon != nullptr && number(value, size_t(colon - value), pid) && pid > 0 && pid < 0x400000 &&
            number(colon + 1, length - size_t(colon + 1 - value), start)) {
            creator.pid = static_cast<pid_t>(pid);
            creator.start = start;
        }
    }
    ::unsetenv(kVariable);
    return creator;
}

const Creator& creator()
{
    static const Creator taken = takeCreator();
    return taken;
}

// As the library loads, before anything of the program runs.
[[maybe_unused]] const bool taken = (creator(), true);

} // namespace

unsigned long long startTime(pid_t pid)
{
    // Raw reads: also at load time, and without allocation.
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return 0;
    text[got] = 0;
    // The command name may hold spaces and parentheses: the fields go on after its last ')'.
    const char* at = std::strrchr(text, ')');
    if (at == nullptr) return 0;
    // After the name: state (field 3) ... start time (field 22).
    for (int field = 2; field < 22; ++field) {
        at = std::strchr(at + 1, ' ');
        if (at == nullptr) return 0;
    }
    return std::strtoull(at + 1, nullptr, 10);
}

DWORD ownParent()
{
    const Creator& named = creator();
    if (named.pid > 0 && ::getpid() == named.takenIn) return static_cast<DWORD>(named.pid);
    return static_cast<DWORD>(::getppid());
}

bool creatorIdTakenOver(pid_t pid)
{
    const Creator& named = creator();
    return named.pid > 0 && pid == named.pid && ::getpid() == named.takenIn && startTime(pid) != named.start;
}

} // namespace compat::process

namespace compat::desktop {

std::string creatorEnvironmentEntry()
{
    const pid_t self = ::getpid();
    return std::string(compat::process::kVariable) + "=" + std::to_string(self) + ":" +
        std::to_string(compat::process::startTime(self));
}

} // namespace compat::desktop
