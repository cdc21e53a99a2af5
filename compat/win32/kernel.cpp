// kernel32 basics: handles, waits, threads, command line, debugger, file attributes, memory, OS version.
#include "compat/win32/api/crt.h"
#include "compat/win32/api/kernel.h"
#include "compat/win32/desktop/modules.h"
#include "compat/win32/desktop/processes.h"
#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/kernel_object.h"
#include "compat/win32/internal/kernel_text.h"

#include <sched.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

namespace {

bool isPseudoHandle(HANDLE handle) { return handle == GetCurrentThread() || handle == GetCurrentProcess(); }

// ---- threads ----------------------------------------------------------------------------------------------------

class ThreadObject : public compat::KernelObject {
public:
    std::mutex mutex;
    std::condition_variable changed;
    DWORD id = 0;
    bool started = false;
    bool suspended = false;
    bool done = false;
    DWORD exitCode = STILL_ACTIVE;

    DWORD wait(DWORD timeoutMs) override
    {
        std::unique_lock lock(mutex);
        auto ended = [this] { return done; };
        if (timeoutMs == INFINITE) {
            changed.wait(lock, ended);
            return WAIT_OBJECT_0;
        }
        return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), ended) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
};

// ---- process state that tests can set ---------------------------------------------------------------------------

struct KernelState {
    std::mutex mutex;
    std::optional<std::string> commandLine;
    std::optional<bool> debugger;
    OSVERSIONINFOW version{};
    // GetCommandLine* hand out pointers that stay valid for the process's life: each distinct text is kept.
    std::string narrowLine;
    std::wstring wideLine;
};

void defaultVersion(OSVERSIONINFOW& v)
{
    v = OSVERSIONINFOW{};
    v.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    v.dwMajorVersion = 10;
    v.dwMinorVersion = 0;
    v.dwBuildNumber = 19045;
    v.dwPlatformId = VER_PLATFORM_WIN32_NT;
}

KernelState& state()
{
    static KernelState* s = [] {
        auto* k = new KernelState;
        defaultVersion(k->version);
        return k;
    }();
    return *s;
}

void resetKernel()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.commandLine.reset();
    s.debugger.reset();
    defaultVersion(s.version);
}

std::string realCommandLine()
{
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::stringstream raw;
    raw << in.rdbuf();
    std::string args = raw.str();
    std::string line;
    size_t start = 0;
    while (start < args.size()) {
        auto end = args.find('\0', start);
        if (end == std::string::npos) end = args.size();
        std::string arg = args.substr(start, end - start);
        if (!line.empty()) line += ' ';
        if (arg.empty() || arg.find_first_of(" \t\"") != std::string::npos) {
            // The quoting rules of the Windows command line: backslashes before a quote are doubled.
            line += '"';
            size_t slashes = 0;
            for (char c : arg) {
                if (c == '\\') {
                    ++slashes;
                    continue;
                }
                if (c == '"')
                    line.append(slashes * 2 + 1, '\\');
                else
                    line.append(slashes, '\\');
                slashes = 0;
                line += c;
            }
            line.append(slashes * 2, '\\');
            line += '"';
        } else {
            line += arg;
        }
        start = end + 1;
    }
    return line;
}

NTSTATUS WINAPI RtlGetVersion(PRTL_OSVERSIONINFOW info)
{
    if (!info) return static_cast<NTSTATUS>(0xC000000Du); // STATUS_INVALID_PARAMETER
    auto& s = state();
    std::lock_guard lock(s.mutex);
    DWORD size = info->dwOSVersionInfoSize;
    *info = s.version;
    info->dwOSVersionInfoSize = size;
    return STATUS_SUCCESS;
}

const bool registered = [] {
    compat::registerReset(&resetKernel);
    compat::registerModuleExports("ntdll.dll", {{"RtlGetVersion", compat::asProc(&RtlGetVersion)}});
    compat::registerModuleExports("kernel32.dll",
                                  {{"IsDebuggerPresent", compat::asProc(&IsDebuggerPresent)},
                                   {"GetVersionExW", compat::asProc(&GetVersionExW)},
                                   {"GlobalMemoryStatusEx", compat::asProc(&GlobalMemoryStatusEx)}});
    return true;
}();

DWORD attributesOf(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR
                         ? (errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND)
                         : ERROR_ACCESS_DENIED);
        return INVALID_FILE_ATTRIBUTES;
    }
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (::access(path.c_str(), W_OK) != 0) attributes |= FILE_ATTRIBUTE_READONLY;
    auto slash = path.find_last_of('/');
    auto name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

} // namespace

// ---- desktop control --------------------------------------------------------------------------------------------

namespace compat::desktop {

void setCommandLine(const std::string& commandLine)
{
    (void)registered;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.commandLine = commandLine;
}

void setDebuggerPresent(bool present)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.debugger = present;
}

void setOsVersion(DWORD major, DWORD minor, DWORD build, const std::wstring& servicePack)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    defaultVersion(s.version);
    s.version.dwMajorVersion = major;
    s.version.dwMinorVersion = minor;
    s.version.dwBuildNumber = build;
    compat::copyTerminated(servicePack, s.version.szCSDVersion, 128);
}

} // namespace compat::desktop

// ---- handles and waits ----------------------------------------------------------------------------------------

BOOL CloseHandle(HANDLE handle)
{
    if (compat::shouldFail("CloseHandle")) return FALSE;
    if (isPseudoHandle(handle)) return TRUE;
    if (!compat::releaseHandle(handle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    if (compat::shouldFail("WaitForSingleObject")) return WAIT_FAILED;
    if (isPseudoHandle(handle)) {
        // The calling process or thread cannot end while it waits on itself.
        if (milliseconds == INFINITE)
            for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
        Sleep(milliseconds);
        return WAIT_TIMEOUT;
    }
    auto object = compat::lookupHandle(handle);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return object->wait(milliseconds);
}

DWORD GetCurrentThreadId() { return static_cast<DWORD>(::syscall(SYS_gettid)); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }
HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0) {
        ::sched_yield();
        return;
    }
    if (milliseconds == INFINITE)
        for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

BOOL SwitchToThread() { return ::sched_yield() == 0 ? TRUE : FALSE; }

// ---- threads ----------------------------------------------------------------------------------------------------

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId)
{
    if (compat::shouldFail("CreateThread")) return nullptr;
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = std::make_shared<ThreadObject>();
    object->suspended = (creationFlags & CREATE_SUSPENDED) != 0;
    try {
        std::thread([object, start, parameter] {
            {
                std::unique_lock lock(object->mutex);
                object->id = GetCurrentThreadId();
                object->started = true;
                object->changed.notify_all();
                object->changed.wait(lock, [&] { return !object->suspended; });
            }
            DWORD result = start(parameter);
            std::lock_guard lock(object->mutex);
            object->exitCode = result;
            object->done = true;
            object->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    {
        std::unique_lock lock(object->mutex);
        object->changed.wait(lock, [&] { return object->started; });
        if (threadId) *threadId = object->id;
    }
    return compat::registerHandle(object);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode)
{
    if (compat::shouldFail("GetExitCodeThread")) return FALSE;
    if (thread == GetCurrentThread()) {
        if (exitCode) *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto object = compat::lookupHandleAs<ThreadObject>(thread);
    if (!object || !exitCode) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(object->mutex);
    *exitCode = object->exitCode;
    return TRUE;
}

DWORD GetThreadId(HANDLE thread)
{
    if (thread == GetCurrentThread()) return GetCurrentThreadId();
    auto object = compat::lookupHandleAs<ThreadObject>(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::lock_guard lock(object->mutex);
    return object->id;
}

DWORD ResumeThread(HANDLE thread)
{
    if (compat::shouldFail("ResumeThread")) return static_cast<DWORD>(-1);
    auto object = compat::lookupHandleAs<ThreadObject>(thread);
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    std::lock_guard lock(object->mutex);
    DWORD previous = object->suspended ? 1 : 0;
    object->suspended = false;
    object->changed.notify_all();
    return previous;
}

// ---- process facts ----------------------------------------------------------------------------------------------

BOOL IsDebuggerPresent()
{
    {
        auto& s = state();
        std::lock_guard lock(s.mutex);
        if (s.debugger) return *s.debugger ? TRUE : FALSE;
    }
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0 ? TRUE : FALSE;
    }
    return FALSE;
}

LPSTR GetCommandLineA()
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::string line = s.commandLine ? *s.commandLine : realCommandLine();
    // Keep earlier texts alive: callers may hold the pointer they got before a test changed the line.
    static auto* kept = new std::vector<std::unique_ptr<std::string>>;
    if (kept->empty() || *kept->back() != line) kept->push_back(std::make_unique<std::string>(line));
    return kept->back()->data();
}

LPWSTR GetCommandLineW()
{
    std::wstring line = compat::utf8ToWide(GetCommandLineA());
    auto& s = state();
    std::lock_guard lock(s.mutex);
    static auto* kept = new std::vector<std::unique_ptr<std::wstring>>;
    if (kept->empty() || *kept->back() != line) kept->push_back(std::make_unique<std::wstring>(line));
    return kept->back()->data();
}

DWORD GetFileAttributesA(LPCSTR fileName)
{
    if (compat::shouldFail("GetFileAttributesA")) return INVALID_FILE_ATTRIBUTES;
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributesOf(fileName);
}

DWORD GetFileAttributesW(LPCWSTR fileName)
{
    if (compat::shouldFail("GetFileAttributesW")) return INVALID_FILE_ATTRIBUTES;
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributesOf(compat::wideToUtf8(fileName));
}

BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX buffer)
{
    if (compat::shouldFail("GlobalMemoryStatusEx")) return FALSE;
    if (!buffer || buffer->dwLength != sizeof(MEMORYSTATUSEX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::ifstream in("/proc/meminfo");
    unsigned long long total = 0, available = 0, swapTotal = 0, swapFree = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string key;
        unsigned long long kb = 0;
        fields >> key >> kb;
        if (key == "MemTotal:")
            total = kb * 1024;
        else if (key == "MemAvailable:")
            available = kb * 1024;
        else if (key == "SwapTotal:")
            swapTotal = kb * 1024;
        else if (key == "SwapFree:")
            swapFree = kb * 1024;
    }
    buffer->ullTotalPhys = total;
    buffer->ullAvailPhys = available;
    buffer->dwMemoryLoad = total ? static_cast<DWORD>((total - available) * 100 / total) : 0;
    buffer->ullTotalPageFile = total + swapTotal;
    buffer->ullAvailPageFile = available + swapFree;
    buffer->ullTotalVirtual = 0x7FFFFFFE0000ull; // the user address space of a 64-bit process
    buffer->ullAvailVirtual = buffer->ullTotalVirtual;
    buffer->ullAvailExtendedVirtual = 0;
    return TRUE;
}

BOOL GetVersionExW(LPOSVERSIONINFOW info)
{
    if (compat::shouldFail("GetVersionExW")) return FALSE;
    if (!info || info->dwOSVersionInfoSize < sizeof(OSVERSIONINFOW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    DWORD size = info->dwOSVersionInfoSize;
    *info = OSVERSIONINFOW{};
    info->dwOSVersionInfoSize = size;
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 2;
    info->dwBuildNumber = 9200;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    return TRUE;
}
