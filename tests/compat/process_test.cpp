#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

extern char** environ;

namespace {

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override { compat::desktop::reset(); }
    void TearDown() override { compat::desktop::reset(); }
};

pid_t spawn(const char* program, const char* arg)
{
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(arg), nullptr};
    EXPECT_EQ(0, posix_spawn(&pid, program, nullptr, nullptr, argv, environ));
    return pid;
}

std::string selfExe()
{
    char buffer[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

struct SnapshotEntry {
    bool found = false;
    PROCESSENTRY32W entry{};
};

SnapshotEntry findInSnapshot(DWORD pid)
{
    SnapshotEntry result;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_NE(INVALID_HANDLE_VALUE, snapshot);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL ok = Process32FirstW(snapshot, &entry); ok; ok = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == pid) {
            result.found = true;
            result.entry = entry;
        }
    }
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
    CloseHandle(snapshot);
    return result;
}

} // namespace

TEST_F(ProcessTest, SnapshotListsTheCurrentProcessWithItsParentAndExecutable)
{
    auto self = findInSnapshot(GetCurrentProcessId());
    ASSERT_TRUE(self.found);
    EXPECT_EQ(static_cast<DWORD>(getppid()), self.entry.th32ParentProcessID);
    auto exe = selfExe();
    std::wstring name(exe.begin() + static_cast<long>(exe.rfind('/') + 1), exe.end());
    EXPECT_EQ(name, std::wstring(self.entry.szExeFile));
    EXPECT_GE(self.entry.cntThreads, 1u);
}

// A process started with its launcher's entry in its environment has that launcher for its parent, as on Windows;
// where the launcher ended and its id went to another process, the parent cannot be opened (a handle would wait
// on a stranger). An entry that names nothing is ignored. Each row in a process started with the entry.
struct CreatorRow {
    const char* name;
    std::string (*entry)(); // the launcher's entry, made in the launching process
    bool opens; // the parent can be opened
};

std::string launcherEntry() { return compat::desktop::creatorEnvironmentEntry(); }
// The launcher's id with a start time it does not have: it ended and another process took its id.
std::string takenOverEntry()
{
    const std::string entry = compat::desktop::creatorEnvironmentEntry();
    return entry.substr(0, entry.find(':') + 1) + std::to_string(std::stoull(entry.substr(entry.find(':') + 1)) + 1);
}
std::string malformedEntry() { return "KESTRION_COMPAT_CREATOR=12x:34"; }

class ProcessCreator : public ::testing::TestWithParam<CreatorRow> {};

// 0 when the parent is as the row says.
int parentAsNamed(DWORD launcher, bool opens)
{
    const auto self = findInSnapshot(GetCurrentProcessId());
    if (!self.found) return 2;
    if (self.entry.th32ParentProcessID != launcher) return 3;
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, self.entry.th32ParentProcessID);
    if ((parent != nullptr) != opens) return 4;
    if (parent == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER ? 0 : 5;
    const DWORD waited = WaitForSingleObject(parent, 0);
    CloseHandle(parent);
    return waited == WAIT_TIMEOUT ? 0 : 6;
}

TEST_P(ProcessCreator, TheLaunchersEntryNamesTheParent)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string entry = GetParam().entry();
    const std::string value = entry.substr(entry.find('=') + 1);
    // The process of the death test is started with this environment; it takes the entry as it loads.
    ::setenv("KESTRION_COMPAT_CREATOR", value.c_str(), 1);
    // The launcher is this process, also the kernel's parent of the one started: the rows tell them apart by
    // whether the parent opens.
    EXPECT_EXIT(std::exit(parentAsNamed(static_cast<DWORD>(::getppid()), GetParam().opens)),
                ::testing::ExitedWithCode(0), "")
        << GetParam().name;
    ::unsetenv("KESTRION_COMPAT_CREATOR");
}

INSTANTIATE_TEST_SUITE_P(Entries, ProcessCreator,
                         ::testing::Values(CreatorRow{"Launcher", &launcherEntry, true},
                                           CreatorRow{"TakenOver", &takenOverEntry, false},
                                           CreatorRow{"Malformed", &malformedEntry, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessTest, SnapshotRefusesAnEntryWithoutItsSize)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    EXPECT_FALSE(Process32FirstW(snapshot, &entry));
    EXPECT_EQ(static_cast<DWORD>(ERROR_BAD_LENGTH), GetLastError());
    CloseHandle(snapshot);
}

TEST_F(ProcessTest, HandleOnARealProcessIsSignalledWhenItEnds)
{
    pid_t child = spawn("/bin/sleep", "30");
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(child));
    ASSERT_NE(nullptr, process);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(process, 50));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(STILL_ACTIVE, code);

    kill(child, SIGTERM);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 5000));
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_NE(STILL_ACTIVE, code);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(CloseHandle(process));
}

TEST_F(ProcessTest, ExitCodeOfAnEndedChildIsItsStatus)
{
    pid_t child = spawn("/bin/sh", "-c");
    // "sh -c" without a command fails with status 2.
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(child));
    ASSERT_NE(nullptr, process);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 5000));
    DWORD code = STILL_ACTIVE;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(2u, code);
    waitpid(child, nullptr, 0);
    CloseHandle(process);
}

TEST_F(ProcessTest, TerminateProcessKeepsItsCode)
{
    pid_t child = spawn("/bin/sleep", "30");
    HANDLE process =
        OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(child));
    ASSERT_NE(nullptr, process);
    ASSERT_TRUE(TerminateProcess(process, 42));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 5000));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(42u, code) << "not the status of the kill that carried it out";
    waitpid(child, nullptr, 0);
    CloseHandle(process);
}

// A grandchild that exits with 0 after its parent is gone: not our child, so its code cannot be read and must
// not pass for success.
TEST_F(ProcessTest, ExitCodeOfAProcessThatIsNotOurChildIsUnknown)
{
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    pid_t middle = fork();
    if (middle == 0) {
        pid_t grandchild = fork();
        if (grandchild == 0) {
            usleep(200 * 1000); // outlives its parent
            _exit(0);
        }
        (void)!write(ends[1], &grandchild, sizeof grandchild);
        _exit(0);
    }
    pid_t grandchild = -1;
    ASSERT_EQ(static_cast<ssize_t>(sizeof grandchild), read(ends[0], &grandchild, sizeof grandchild));
    close(ends[0]);
    close(ends[1]);
    waitpid(middle, nullptr, 0);
    HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, static_cast<DWORD>(grandchild));
    ASSERT_NE(nullptr, process);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 5000));
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_SUPPORTED), GetLastError());
    CloseHandle(process);
}

// Ids of no process: never used, of an ended process, too large, and of a thread (not a process) of this one.
TEST_F(ProcessTest, OpenProcessRefusesUnknownProcesses)
{
    pid_t child = spawn("/bin/true", nullptr);
    waitpid(child, nullptr, 0);
    std::promise<DWORD> threadId;
    std::promise<void> done;
    std::thread thread([&] {
        threadId.set_value(GetCurrentThreadId());
        done.get_future().wait();
    });
    const DWORD tid = threadId.get_future().get();
    for (DWORD pid : {0u, static_cast<DWORD>(child), 0x7FFFFFF0u, tid}) {
        SetLastError(0);
        EXPECT_EQ(nullptr, OpenProcess(SYNCHRONIZE, FALSE, pid)) << pid;
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError()) << pid;
    }
    done.set_value();
    thread.join();
}

// Ending the own process ends it at once with the code, through the pseudo-handle or a handle of its own.
TEST_F(ProcessTest, TerminateProcessOnItselfExitsWithTheCode)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(TerminateProcess(GetCurrentProcess(), 42), ::testing::ExitedWithCode(42), "");
    EXPECT_EXIT(
        {
            HANDLE self = OpenProcess(PROCESS_TERMINATE, FALSE, GetCurrentProcessId());
            if (self) TerminateProcess(self, 7);
            std::exit(1);
        },
        ::testing::ExitedWithCode(7), "");
}

TEST_F(ProcessTest, WaitNeedsTheSynchronizeRight)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(nullptr, process);
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(process, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    CloseHandle(process);
}

TEST_F(ProcessTest, WaitsOnThePseudoHandlesTimeOut)
{
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(INVALID_HANDLE_VALUE, 10));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(GetCurrentThread(), 0));
}

TEST_F(ProcessTest, ImageNameOfTheCurrentProcess)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, GetCurrentProcessId());
    ASSERT_NE(nullptr, process);
    WCHAR buffer[MAX_PATH];
    DWORD size = MAX_PATH;
    ASSERT_TRUE(QueryFullProcessImageNameW(process, 0, buffer, &size));
    auto exe = selfExe();
    EXPECT_EQ(std::wstring(exe.begin(), exe.end()), std::wstring(buffer, size));

    DWORD tooSmall = 3;
    EXPECT_FALSE(QueryFullProcessImageNameW(process, 0, buffer, &tooSmall));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());

    // psapi needs query and read rights.
    EXPECT_EQ(0u, GetModuleFileNameExW(process, nullptr, buffer, MAX_PATH));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    CloseHandle(process);

    EXPECT_EQ(exe.size(), GetModuleFileNameExW(GetCurrentProcess(), nullptr, buffer, MAX_PATH));
}

TEST_F(ProcessTest, ModelProcessesAreListedOpenedAndEnded)
{
    const std::wstring image = L"C:\\Program Files\\Editor\\editor.exe";
    DWORD pid = compat::desktop::addProcess(image, 4242);
    auto listed = findInSnapshot(pid);
    ASSERT_TRUE(listed.found);
    EXPECT_EQ(std::wstring(L"editor.exe"), listed.entry.szExeFile);
    EXPECT_EQ(4242u, listed.entry.th32ParentProcessID);

    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, pid);
    ASSERT_NE(nullptr, process);
    WCHAR buffer[512];
    EXPECT_EQ(image.size(), GetModuleFileNameExW(process, nullptr, buffer, 512));
    EXPECT_EQ(image, std::wstring(buffer));
    DWORD size = 512;
    ASSERT_TRUE(QueryFullProcessImageNameW(process, 0, buffer, &size));
    EXPECT_EQ(image, std::wstring(buffer, size));

    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(process, 10));
    compat::desktop::endProcess(pid, 7);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process, 1000));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(process, &code));
    EXPECT_EQ(7u, code);
    EXPECT_FALSE(findInSnapshot(pid).found);
    CloseHandle(process);
}

TEST_F(ProcessTest, InaccessibleModelProcessRefusesOpen)
{
    DWORD pid = compat::desktop::addProcess(L"C:\\Windows\\System32\\secure.exe", 0, false);
    EXPECT_EQ(nullptr, OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    compat::desktop::setProcessAccessible(pid, true);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    EXPECT_NE(nullptr, process);
    CloseHandle(process);
}

TEST_F(ProcessTest, CallsCanBeSwitchedToFail)
{
    compat::desktop::failCall("OpenProcess", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(nullptr, OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, GetCurrentProcessId());
    EXPECT_NE(nullptr, process);
    CloseHandle(process);

    compat::desktop::failCall("CreateToolhelp32Snapshot", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
}

TEST_F(ProcessTest, MemoryCountersOfTheProcessAndTheSystem)
{
    PROCESS_MEMORY_COUNTERS counters{};
    ASSERT_TRUE(GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)));
    EXPECT_GT(counters.WorkingSetSize, 0u);
    EXPECT_GE(counters.PeakWorkingSetSize, counters.WorkingSetSize);
    EXPECT_GE(counters.PeakPagefileUsage, counters.PagefileUsage);

    PERFORMANCE_INFORMATION info{};
    ASSERT_TRUE(GetPerformanceInfo(&info, sizeof(info)));
    EXPECT_GT(info.PageSize, 0u);
    EXPECT_GT(info.PhysicalTotal, 0u);
    EXPECT_LE(info.PhysicalAvailable, info.PhysicalTotal);
    EXPECT_GT(info.CommitLimit, 0u);
}
