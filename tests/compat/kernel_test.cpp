#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"
#include "common/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <string>

namespace {

class KernelTest : public ::testing::Test {
protected:
    void SetUp() override { compat::desktop::reset(); }
    void TearDown() override { compat::desktop::reset(); }
};

std::atomic<DWORD> seenThreadId{0};

DWORD WINAPI recordThread(LPVOID parameter)
{
    seenThreadId = GetCurrentThreadId();
    return *static_cast<DWORD*>(parameter);
}

} // namespace

TEST_F(KernelTest, ThreadRunsWithItsIdAndReportsItsResult)
{
    DWORD value = 42;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, &recordThread, &value, 0, &id);
    ASSERT_NE(nullptr, thread);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 5000));
    EXPECT_EQ(id, seenThreadId.load());
    EXPECT_NE(GetCurrentThreadId(), id);
    EXPECT_EQ(id, GetThreadId(thread));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(42u, code);
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_FALSE(CloseHandle(thread));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(KernelTest, SuspendedThreadStartsWhenResumed)
{
    DWORD value = 1;
    HANDLE thread = CreateThread(nullptr, 0, &recordThread, &value, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(nullptr, thread);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 30));
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(STILL_ACTIVE, code);
    EXPECT_EQ(1u, ResumeThread(thread));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 5000));
    CloseHandle(thread);
}

TEST_F(KernelTest, CreateThreadCanBeSwitchedToFail)
{
    compat::desktop::failCall("CreateThread", ERROR_NOT_ENOUGH_MEMORY, 1);
    DWORD value = 0;
    EXPECT_EQ(nullptr, CreateThread(nullptr, 0, &recordThread, &value, 0, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY), GetLastError());
}

TEST_F(KernelTest, CommandLineIsTheRealOneUnlessSet)
{
    std::string line = GetCommandLineA();
    EXPECT_NE(std::string::npos, line.find("test_compat")) << line;
    compat::desktop::setCommandLine("KestrionHelper.exe /systemdpi");
    EXPECT_STREQ("KestrionHelper.exe /systemdpi", GetCommandLineA());
    EXPECT_EQ(std::wstring(L"KestrionHelper.exe /systemdpi"), GetCommandLineW());
    compat::desktop::reset();
    EXPECT_EQ(line, GetCommandLineA());
}

TEST_F(KernelTest, DebuggerPresenceFollowsTheTracerUnlessSet)
{
    EXPECT_FALSE(IsDebuggerPresent()); // the tests run untraced
    compat::desktop::setDebuggerPresent(true);
    EXPECT_TRUE(IsDebuggerPresent());
}

TEST_F(KernelTest, TrueVersionComesFromNtdllAndTheCompatibleOneFromGetVersionEx)
{
    HMODULE ntdll = LoadLibraryA("ntdll.dll");
    ASSERT_NE(nullptr, ntdll);
    auto rtlGetVersion =
        reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    ASSERT_NE(nullptr, rtlGetVersion);
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_EQ(STATUS_SUCCESS, rtlGetVersion(&info));
    EXPECT_EQ(10u, info.dwMajorVersion);
    EXPECT_EQ(19045u, info.dwBuildNumber);

    compat::desktop::setOsVersion(6, 1, 7601, L"Service Pack 1");
    ASSERT_EQ(STATUS_SUCCESS, rtlGetVersion(&info));
    EXPECT_EQ(6u, info.dwMajorVersion);
    EXPECT_EQ(1u, info.dwMinorVersion);
    EXPECT_EQ(std::wstring(L"Service Pack 1"), info.szCSDVersion);

    OSVERSIONINFOW compatible{};
    compatible.dwOSVersionInfoSize = sizeof(compatible);
    ASSERT_TRUE(GetVersionExW(&compatible));
    EXPECT_EQ(6u, compatible.dwMajorVersion);
    EXPECT_EQ(2u, compatible.dwMinorVersion);
    EXPECT_EQ(9200u, compatible.dwBuildNumber);
    FreeLibrary(ntdll);
}

// A thread's description is its name in the system; the main thread's name is the process's and stays.
TEST_F(KernelTest, ThreadDescriptionNamesTheThreadButNotTheProcess)
{
    using SetDescription = HRESULT(WINAPI*)(HANDLE, LPCWSTR);
    const auto set = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    ASSERT_NE(nullptr, set);
    const auto nameOf = [](const std::string& task) {
        std::ifstream comm("/proc/self/task/" + task + "/comm");
        std::string name;
        std::getline(comm, name);
        return name;
    };
    const std::string process = nameOf(std::to_string(::getpid()));
    EXPECT_EQ(S_OK, set(GetCurrentThread(), L"main"));
    EXPECT_EQ(process, nameOf(std::to_string(::getpid())));
    std::string worker;
    std::thread([&] {
        EXPECT_EQ(S_OK, set(GetCurrentThread(), L"uploader thread name"));
        worker = nameOf(std::to_string(::gettid()));
    }).join();
    EXPECT_EQ("uploader thread", worker);
}

TEST_F(KernelTest, FileAttributes)
{
    testing_support::TempDir dir;
    testing_support::writeFile(dir / "file.txt", "x");
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesA(dir.path().string().c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(0u, GetFileAttributesW((dir / "file.txt").wstring().c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((dir / "missing").string().c_str()));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST_F(KernelTest, MemoryStatus)
{
    MEMORYSTATUSEX status{};
    EXPECT_FALSE(GlobalMemoryStatusEx(&status)); // dwLength not set
    status.dwLength = sizeof(status);
    ASSERT_TRUE(GlobalMemoryStatusEx(&status));
    EXPECT_GT(status.ullTotalPhys, 0u);
    EXPECT_LE(status.ullAvailPhys, status.ullTotalPhys);
    EXPECT_LE(status.dwMemoryLoad, 100u);
}
