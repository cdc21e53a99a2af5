// Processes of the stand-in: real ones from /proc (waitable through pidfd_open + poll) and the desktop model's.
#include "compat/win32/api/process.h"
#include "compat/win32/api/kernel.h"
#include "compat/win32/desktop/processes.h"
#include "compat/win32/internal/failure.h"
#include "compat/win32/internal/kernel_object.h"
#include "compat/win32/internal/kernel_text.h"
#include "compat/win32/internal/process_creator.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace {

// ---- desktop-model processes -------------------------------------------------------------------------------

struct ModelProcess {
    DWORD id = 0;
    std::wstring image;
    DWORD parent = 0;
    bool accessible = true;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
};

struct ModelState {
    std::mutex mutex;
    std::condition_variable changed;
    std::map<DWORD, std::shared_ptr<ModelProcess>> processes;
    DWORD next = 0x40000000u; // above every Linux pid (pid_max is at most 2^22)
};

ModelState& model()
{
    static ModelState* s = new ModelState;
    return *s;
}

std::shared_ptr<ModelProcess> findModel(DWORD id)
{
    auto& m = model();
    std::lock_guard lock(m.mutex);
    auto it = m.processes.find(id);
    return it == m.processes.end() ? nullptr : it->second;
}

void resetProcesses()
{
    auto& m = model();
    std::lock_guard lock(m.mutex);
    for (auto& [id, p] : m.processes) {
        if (!p->ended) {
            p->ended = true;
            p->exitCode = 0;
        }
    }
    m.processes.clear();
    m.changed.notify_all();
}

const bool registered = (compat::registerReset(&resetProcesses), true);

// ---- real processes -------------------------------------------------------------------------------------

int pidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether the id names a thread other than its process's first one: on Windows no process has that id.
bool isThreadNotProcess(pid_t id)
{
    const std::string status = readText("/proc/" + std::to_string(id) + "/status");
    const auto at = status.find("\nTgid:");
    if (at == std::string::npos) return false; // gone, or unreadable: pidfd_open tells
    return std::strtol(status.c_str() + at + 6, nullptr, 10) != id;
}

// Fields of /proc/<pid>/stat after the command name (which may hold spaces and parentheses).
bool readStat(pid_t pid, std::string& comm, std::vector<std::string>& fields)
{
    std::string text = readText("/proc/" + std::to_string(pid) + "/stat");
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    comm = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 1));
    fields.clear();
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields.size() >= 18;
}

// The executable of a real process; false with the last error set when it cannot be read.
bool realImagePath(pid_t pid, std::string& path)
{
    char buffer[PATH_MAX];
    ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buffer, sizeof(buffer) - 1);
    if (n < 0) {
        SetLastError(errno == ENOENT || errno == ESRCH ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return false;
    }
    path.assign(buffer, static_cast<size_t>(n));
    return true;
}

std::string baseName(const std::string& path)
{
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---- handles ----------------------------------------------------------------------------------------------

class ProcessObject : public compat::KernelObject {
public:
    ProcessObject(DWORD id, DWORD access, int pidfd, std::shared_ptr<ModelProcess> modelProcess)
        : id_(id), access_(access), pidfd_(pidfd), model_(std::move(modelProcess))
    {}
    ~ProcessObject() override
    {
        if (pidfd_ >= 0) ::close(pidfd_);
    }

    DWORD id() const { return id_; }
    bool allows(DWORD rights) const { return (access_ & rights) != 0; }
    const std::shared_ptr<ModelProcess>& modelProcess() const { return model_; }
    int pidfd() const { return pidfd_; }
    // The code given to TerminateProcess through this handle, which the exit status cannot carry.
    void setTerminatedWith(DWORD code)
    {
        terminatedCode_ = code;
        terminated_ = true;
    }
    bool terminatedWith(DWORD& code) const
    {
        if (!terminated_) return false;
        code = terminatedCode_;
        return true;
    }

    DWORD wait(DWORD timeoutMs) override
    {
        if (!allows(SYNCHRONIZE)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return WAIT_FAILED;
        }
        if (model_) return waitModel(timeoutMs);
        return waitReal(timeoutMs);
    }

    bool ended()
    {
        if (model_) {
            std::lock_guard lock(model().mutex);
            return model_->ended;
        }
        pollfd p{pidfd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    DWORD waitModel(DWORD timeoutMs)
    {
        auto& m = model();
        std::unique_lock lock(m.mutex);
        auto done = [this] { return model_->ended; };
        if (timeoutMs == INFINITE) {
            m.changed.wait(lock, done);
            return WAIT_OBJECT_0;
        }
        return m.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }

    DWORD waitReal(DWORD timeoutMs)
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int wait = -1;
            if (timeoutMs != INFINITE) {
                auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                wait = static_cast<int>(std::max<long long>(0, std::min<long long>(left.count(), INT_MAX)));
            }
            pollfd p{pidfd_, POLLIN, 0};
            int r = ::poll(&p, 1, wait);
            if (r > 0) return WAIT_OBJECT_0;
            if (r == 0) {
                if (timeoutMs == INFINITE) continue;
                return WAIT_TIMEOUT;
            }
            if (errno == EINTR) continue;
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }

    DWORD id_;
    std::atomic<bool> terminated_{false};
    std::atomic<DWORD> terminatedCode_{0};
    DWORD access_;
    int pidfd_;
    std::shared_ptr<ModelProcess> model_;
};

// The object behind a process handle; the current-process pseudo-handle gets a temporary one.
std::shared_ptr<ProcessObject> processObject(HANDLE handle)
{
    if (handle == GetCurrentProcess()) {
        DWORD self = GetCurrentProcessId();
        return std::make_shared<ProcessObject>(self, PROCESS_ALL_ACCESS, pidfdOpen(static_cast<pid_t>(self)), nullptr);
    }
    auto object = compat::lookupHandleAs<ProcessObject>(handle);
    if (!object) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

// The image path of the process behind a handle that grants one of the rights.
bool imagePath(HANDLE handle, DWORD rights, std::wstring& path)
{
    auto object = processObject(handle);
    if (!object) return false;
    if (!object->allows(rights)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    if (const auto& m = object->modelProcess()) {
        std::lock_guard lock(model().mutex);
        if (m->ended) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        path = m->image;
        return true;
    }
    std::string narrow;
    if (!realImagePath(static_cast<pid_t>(object->id()), narrow)) return false;
    path = compat::utf8ToWide(narrow);
    return true;
}

// ---- snapshots --------------------------------------------------------------------------------------------

struct SnapshotEntry {
    DWORD id;
    DWORD parent;
    DWORD threads;
    std::wstring exe;
};

class SnapshotObject : public compat::KernelObject {
public:
    std::vector<SnapshotEntry> entries;
    size_t next = 0;
};

std::vector<SnapshotEntry> takeSnapshot()
{
    std::vector<SnapshotEntry> entries;
    if (DIR* dir = ::opendir("/proc")) {
        while (dirent* e = ::readdir(dir)) {
            char* end = nullptr;
            long pid = std::strtol(e->d_name, &end, 10);
            if (!end || *end || pid <= 0) continue;
            std::string comm;
            std::vector<std::string> fields;
            if (!readStat(static_cast<pid_t>(pid), comm, fields)) continue; // ended meanwhile
            std::string exe;
            std::string name = realImagePath(static_cast<pid_t>(pid), exe) ? baseName(exe) : comm;
            // The calling process's parent is the one that started it, as on Windows, not an adopter.
            const DWORD parent =
                pid == ::getpid() ? compat::process::ownParent() : static_cast<DWORD>(std::stoul(fields[1]));
            entries.push_back({static_cast<DWORD>(pid), parent, static_cast<DWORD>(std::stoul(fields[17])),
                               compat::utf8ToWide(name)});
        }
        ::closedir(dir);
    }
    auto& m = model();
    std::lock_guard lock(m.mutex);
    for (const auto& [id, p] : m.processes) {
        if (p->ended) continue;
        auto slash = p->image.find_last_of(L"\\/");
        entries.push_back({id, p->parent, 1, slash == std::wstring::npos ? p->image : p->image.substr(slash + 1)});
    }
    return entries;
}

template <class Entry>
BOOL walk(HANDLE snapshot, Entry* entry, bool first)
{
    auto object = compat::lookupHandleAs<SnapshotObject>(snapshot);
    if (!object || !entry) {
        SetLastError(object ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (entry->dwSize < sizeof(Entry)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if (first) object->next = 0;
    if (object->next >= object->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    const auto& e = object->entries[object->next++];
    entry->cntUsage = 0;
    entry->th32ProcessID = e.id;
    entry->th32DefaultHeapID = 0;
    entry->th32ModuleID = 0;
    entry->cntThreads = e.threads;
    entry->th32ParentProcessID = e.parent;
    entry->pcPriClassBase = 8;
    entry->dwFlags = 0;
    if constexpr (sizeof(entry->szExeFile[0]) == sizeof(CHAR))
        compat::copyTerminated(compat::wideToUtf8(e.exe), entry->szExeFile, MAX_PATH);
    else
        compat::copyTerminated(e.exe, entry->szExeFile, MAX_PATH);
    return TRUE;
}

// "Key:   1234 kB" lines of a /proc file, in bytes.
std::map<std::string, unsigned long long> readKbTable(const std::string& path)
{
    std::map<std::string, unsigned long long> values;
    std::istringstream in(readText(path));
    for (std::string line; std::getline(in, line);) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::istringstream rest(line.substr(colon + 1));
        unsigned long long v = 0;
        std::string unit;
        if (!(rest >> v)) continue;
        rest >> unit;
        values[line.substr(0, colon)] = unit == "kB" ? v * 1024 : v;
    }
    return values;
}

} // namespace

// ---- desktop control ------------------------------------------------------------------------------------------

namespace compat::desktop {

DWORD addProcess(const std::wstring& imagePath, DWORD parentId, bool accessible)
{
    (void)registered;
    auto& m = model();
    std::lock_guard lock(m.mutex);
    auto p = std::make_shared<ModelProcess>();
    p->id = m.next;
    m.next += 4;
    p->image = imagePath;
    p->parent = parentId;
    p->accessible = accessible;
    m.processes[p->id] = p;
    return p->id;
}

void setProcessAccessible(DWORD processId, bool accessible)
{
    auto& m = model();
    std::lock_guard lock(m.mutex);
    auto it = m.processes.find(processId);
    if (it != m.processes.end()) it->second->accessible = accessible;
}

void endProcess(DWORD processId, DWORD exitCode)
{
    auto& m = model();
    std::lock_guard lock(m.mutex);
    auto it = m.processes.find(processId);
    if (it == m.processes.end()) return;
    it->second->ended = true;
    it->second->exitCode = exitCode;
    m.processes.erase(it);
    m.changed.notify_all();
}

} // namespace compat::desktop

// ---- the calls ----------------------------------------------------------------------------------------------

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD)
{
    if (compat::shouldFail("CreateToolhelp32Snapshot")) return INVALID_HANDLE_VALUE;
    auto object = std::make_shared<SnapshotObject>();
    if (flags & TH32CS_SNAPPROCESS) object->entries = takeSnapshot();
    return compat::registerHandle(object);
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    if (compat::shouldFail("Process32FirstW")) return FALSE;
    return walk(snapshot, entry, true);
}

BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    if (compat::shouldFail("Process32NextW")) return FALSE;
    return walk(snapshot, entry, false);
}

BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry)
{
    if (compat::shouldFail("Process32First")) return FALSE;
    return walk(snapshot, entry, true);
}

BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry)
{
    if (compat::shouldFail("Process32Next")) return FALSE;
    return walk(snapshot, entry, false);
}

HANDLE OpenProcess(DWORD desiredAccess, BOOL, DWORD processId)
{
    if (compat::shouldFail("OpenProcess")) return nullptr;
    if (processId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (auto m = findModel(processId)) {
        {
            std::lock_guard lock(model().mutex);
            if (!m->accessible) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
        }
        return compat::registerHandle(std::make_shared<ProcessObject>(processId, desiredAccess, -1, m));
    }
    if (processId > static_cast<DWORD>(INT_MAX) || isThreadNotProcess(static_cast<pid_t>(processId))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int fd = pidfdOpen(static_cast<pid_t>(processId));
    if (fd < 0) {
        SetLastError(errno == ESRCH || errno == EINVAL ? ERROR_INVALID_PARAMETER : ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // The process that started this one has ended, and another has its id now: no such process, as on Windows.
    if (compat::process::creatorIdTakenOver(static_cast<pid_t>(processId))) {
        ::close(fd);
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return compat::registerHandle(std::make_shared<ProcessObject>(processId, desiredAccess, fd, nullptr));
}

DWORD GetProcessId(HANDLE process)
{
    auto object = processObject(process);
    return object ? object->id() : 0;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode)
{
    if (compat::shouldFail("GetExitCodeProcess")) return FALSE;
    auto object = processObject(process);
    if (!object) return FALSE;
    if (!exitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!object->allows(PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (const auto& m = object->modelProcess()) {
        std::lock_guard lock(model().mutex);
        *exitCode = m->ended ? m->exitCode : STILL_ACTIVE;
        return TRUE;
    }
    if (!object->ended()) {
        *exitCode = STILL_ACTIVE;
        return TRUE;
    }
    if (object->terminatedWith(*exitCode)) return TRUE;
    // The exit status of a child that was not reaped yet can be read without reaping it. Of any other
    // process the code is unknown, which must not read as success.
    siginfo_t info{};
    if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(object->pidfd()), &info,
                 WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    *exitCode = info.si_code == CLD_EXITED ? static_cast<DWORD>(info.si_status) : 1u;
    return TRUE;
}

BOOL TerminateProcess(HANDLE process, UINT exitCode)
{
    if (compat::shouldFail("TerminateProcess")) return FALSE;
    auto object = processObject(process);
    if (!object) return FALSE;
    if (!object->allows(PROCESS_TERMINATE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (object->modelProcess()) {
        compat::desktop::endProcess(object->id(), exitCode);
        return TRUE;
    }
    // The own process ends at once with the code, running no exit handlers, as on Windows.
    if (object->id() == GetCurrentProcessId()) ::_exit(static_cast<int>(exitCode));
    if (::syscall(SYS_pidfd_send_signal, object->pidfd(), SIGKILL, nullptr, 0) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    object->setTerminatedWith(exitCode);
    return TRUE;
}

BOOL QueryFullProcessImageNameW(HANDLE process, DWORD, LPWSTR exeName, LPDWORD size)
{
    if (compat::shouldFail("QueryFullProcessImageNameW")) return FALSE;
    if (!exeName || !size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring path;
    if (!imagePath(process, PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION, path)) return FALSE;
    if (path.size() + 1 > *size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    compat::copyTerminated(path, exeName, *size);
    *size = static_cast<DWORD>(path.size());
    return TRUE;
}

BOOL QueryFullProcessImageNameA(HANDLE process, DWORD, LPSTR exeName, LPDWORD size)
{
    if (compat::shouldFail("QueryFullProcessImageNameA")) return FALSE;
    if (!exeName || !size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring wide;
    if (!imagePath(process, PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION, wide)) return FALSE;
    std::string path = compat::wideToUtf8(wide);
    if (path.size() + 1 > *size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    compat::copyTerminated(path, exeName, *size);
    *size = static_cast<DWORD>(path.size());
    return TRUE;
}

namespace {
// psapi's rule: as much as fits, terminated; ERROR_INSUFFICIENT_BUFFER when truncated.
DWORD copyModuleName(const std::wstring& path, LPWSTR buffer, DWORD size)
{
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (!compat::copyTerminated(path, buffer, size)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size - 1;
    }
    return static_cast<DWORD>(path.size());
}
} // namespace

DWORD GetModuleFileNameExW(HANDLE process, HMODULE, LPWSTR fileName, DWORD size)
{
    if (compat::shouldFail("GetModuleFileNameExW")) return 0;
    std::wstring path;
    auto object = processObject(process);
    if (!object) return 0;
    if (!(object->allows(PROCESS_QUERY_INFORMATION) && object->allows(PROCESS_VM_READ))) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    if (!imagePath(process, PROCESS_QUERY_INFORMATION, path)) return 0;
    return copyModuleName(path, fileName, size);
}

DWORD GetProcessImageFileNameW(HANDLE process, LPWSTR imageFileName, DWORD size)
{
    if (compat::shouldFail("GetProcessImageFileNameW")) return 0;
    std::wstring path;
    if (!imagePath(process, PROCESS_QUERY_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION, path)) return 0;
    return copyModuleName(path, imageFileName, size);
}

BOOL GetProcessMemoryInfo(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD cb)
{
    if (compat::shouldFail("GetProcessMemoryInfo")) return FALSE;
    if (!counters || cb < sizeof(PROCESS_MEMORY_COUNTERS)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto object = processObject(process);
    if (!object) return FALSE;
    if (object->modelProcess()) {
        *counters = PROCESS_MEMORY_COUNTERS{};
        counters->cb = sizeof(PROCESS_MEMORY_COUNTERS);
        return TRUE;
    }
    auto status = readKbTable("/proc/" + std::to_string(object->id()) + "/status");
    if (status.empty()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    *counters = PROCESS_MEMORY_COUNTERS{};
    counters->cb = sizeof(PROCESS_MEMORY_COUNTERS);
    counters->WorkingSetSize = status["VmRSS"];
    counters->PeakWorkingSetSize = status["VmHWM"];
    // The commit charge stands for the virtual size here.
    counters->PagefileUsage = status["VmSize"];
    counters->PeakPagefileUsage = status["VmPeak"];
    return TRUE;
}

BOOL GetPerformanceInfo(PPERFORMANCE_INFORMATION information, DWORD cb)
{
    if (compat::shouldFail("GetPerformanceInfo")) return FALSE;
    if (!information || cb < sizeof(PERFORMANCE_INFORMATION)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    auto mem = readKbTable("/proc/meminfo");
    const SIZE_T page = static_cast<SIZE_T>(::sysconf(_SC_PAGESIZE));
    *information = PERFORMANCE_INFORMATION{};
    information->cb = sizeof(PERFORMANCE_INFORMATION);
    information->PageSize = page;
    information->PhysicalTotal = mem["MemTotal"] / page;
    information->PhysicalAvailable = mem["MemAvailable"] / page;
    information->SystemCache = mem["Cached"] / page;
    information->CommitTotal = mem["Committed_AS"] / page;
    information->CommitLimit = mem["CommitLimit"] / page;
    information->CommitPeak = information->CommitTotal;
    std::istringstream load(readText("/proc/loadavg"));
    std::string a, b, c, threads;
    if (load >> a >> b >> c >> threads) {
        auto slash = threads.find('/');
        if (slash != std::string::npos)
            information->ThreadCount = static_cast<DWORD>(std::stoul(threads.substr(slash + 1)));
    }
    return TRUE;
}
