// The tables the fatal-signal handler reads: views of named mappings it may mend, named-object files it releases;
// and the handler of the signals that end a process, which releases those files too.
#include "compat/win32/internal/fatal_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace compat::fatal {
namespace {

constexpr int Free = 0, Filling = 1, Ready = 2;
constexpr int Slots = 32;
constexpr std::size_t PathSize = 4096;

struct ViewSlot {
    std::atomic<int> state{Free};
    uintptr_t base = 0;
    std::size_t length = 0;
    char name[256] = {};
};

struct FileSlot {
    std::atomic<int> state{Free};
    int fd = -1;
    pid_t holder = -1; // a child forked from the holder shares its open files and must leave them alone
    char path[PathSize] = {};
    char companion[PathSize] = {};
};

ViewSlot views[Slots];
FileSlot files[Slots];

template <class Slot>
int claim(Slot (&table)[Slots])
{
    for (int i = 0; i < Slots; ++i) {
        int expected = Free;
        if (table[i].state.compare_exchange_strong(expected, Filling)) return i;
    }
    return -1;
}

void copyText(char* to, std::size_t size, const char* from)
{
    std::size_t n = from ? std::strlen(from) : 0;
    if (n >= size) n = size - 1;
    std::memcpy(to, from ? from : "", n);
    to[n] = '\0';
}

void say(const char* text) { (void)!::write(STDERR_FILENO, text, std::strlen(text)); }

// The signals that end a process at their default action and that another process sends to end it.
constexpr int endingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
std::atomic<bool> endingHandled{false};

void onEndingSignal(int signal) { endBySignal(signal); }

void setAction(int signal, void (*handler)(int))
{
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

// Once, with the first held file: the ending signals still at their default action get the handler that releases
// the files first. A signal the program ignores or handles itself stays as it is.
void handleEndingSignals()
{
    if (endingHandled.exchange(true)) return;
    for (int signal : endingSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0) continue;
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) setAction(signal, onEndingSignal);
    }
}

} // namespace

void addView(void* base, std::size_t length, const char* name)
{
    installHandlers();
    int slot = claim(views);
    if (slot < 0) return;
    views[slot].base = reinterpret_cast<uintptr_t>(base);
    views[slot].length = length;
    copyText(views[slot].name, sizeof views[slot].name, name);
    views[slot].state.store(Ready, std::memory_order_release);
}

void removeView(void* base)
{
    for (auto& view : views)
        if (view.state.load(std::memory_order_acquire) == Ready && view.base == reinterpret_cast<uintptr_t>(base))
            view.state.store(Free, std::memory_order_release);
}

bool mendView(void* address)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(address);
    uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    for (auto& view : views) {
        if (view.state.load(std::memory_order_acquire) != Ready) continue;
        if (at < view.base || at >= view.base + view.length) continue;
        uintptr_t from = at & ~(page - 1);
        uintptr_t to = (view.base + view.length + page - 1) & ~(page - 1);
        void* zeros = ::mmap(reinterpret_cast<void*>(from), to - from, PROT_READ | PROT_WRITE,
                             MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (zeros == MAP_FAILED) return false;
        say("The shared memory ");
        say(view.name);
        say(" was cut short by another process: the rest of this process's view of it reads as zeros\n");
        return true;
    }
    return false;
}

int addHeldFile(int fd, const char* path, const char* companion)
{
    handleEndingSignals();
    int slot = claim(files);
    if (slot < 0) return -1;
    files[slot].fd = fd;
    files[slot].holder = ::getpid();
    copyText(files[slot].path, PathSize, path);
    copyText(files[slot].companion, PathSize, companion);
    files[slot].state.store(Ready, std::memory_order_release);
    return slot;
}

void removeHeldFile(int slot)
{
    if (slot >= 0 && slot < Slots) files[slot].state.store(Free, std::memory_order_release);
}

void releaseHeldFiles()
{
    for (auto& file : files) {
        if (file.state.load(std::memory_order_acquire) != Ready || file.holder != ::getpid()) continue;
        // The last holder is the one that can take the first byte exclusively.
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        if (::fcntl(file.fd, F_OFD_SETLK, &lock) != 0) continue;
        struct stat held {
        }, named{};
        if (::fstat(file.fd, &held) != 0 || ::stat(file.path, &named) != 0 || held.st_dev != named.st_dev ||
            held.st_ino != named.st_ino)
            continue;
        if (file.companion[0] != '\0') ::unlink(file.companion);
        ::unlink(file.path);
    }
}

void endBySignal(int signal)
{
    releaseHeldFiles();
    setAction(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

void restoreDefaultAction(int signal)
{
    bool ending = false;
    for (int each : endingSignals) ending = ending || each == signal;
    setAction(signal, ending && endingHandled.load() ? onEndingSignal : SIG_DFL);
}

} // namespace compat::fatal
