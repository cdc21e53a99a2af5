// Shell folders, short names, the console model and DPI awareness of the stand-in.
#include "common/TempDir.h"
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <string>

namespace {

class StandInTest : public ::testing::Test {
protected:
    void SetUp() override { compat::desktop::reset(); }
    void TearDown() override { compat::desktop::reset(); }
};

std::wstring folder(int csidl)
{
    WCHAR path[MAX_PATH] = {L'x'};
    EXPECT_EQ(S_OK, SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_DEFAULT, path));
    return path;
}

} // namespace

TEST_F(StandInTest, AppDataFolderFollowsXdgDataHomeThenHome)
{
    testing_support::TempDir dir;
    {
        testing_support::ScopedEnv data("XDG_DATA_HOME", dir.path().string() + "/");
        EXPECT_EQ(dir.path().wstring(), folder(CSIDL_APPDATA));
    }
    testing_support::ScopedEnv relative("XDG_DATA_HOME", "relative/ignored");
    testing_support::ScopedEnv home("HOME", dir.path().string());
    testing_support::ScopedEnv state("XDG_STATE_HOME", "");
    EXPECT_EQ((dir / ".local/share").wstring(), folder(CSIDL_APPDATA));
    EXPECT_EQ((dir / ".local/state").wstring(), folder(CSIDL_LOCAL_APPDATA));
    EXPECT_FALSE(boost::filesystem::exists(dir / ".local/share"));
    EXPECT_EQ((dir / ".local/share").wstring(), folder(CSIDL_APPDATA | CSIDL_FLAG_CREATE));
    EXPECT_TRUE(boost::filesystem::is_directory(dir / ".local/share"));

    WCHAR path[MAX_PATH];
    EXPECT_EQ(E_INVALIDARG, SHGetFolderPathW(nullptr, 0x0005, nullptr, SHGFP_TYPE_DEFAULT, path));
    compat::desktop::failCall("SHGetFolderPathW", ERROR_ACCESS_DENIED, 1);
    EXPECT_TRUE(FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_DEFAULT, path)));
}

TEST_F(StandInTest, ShortPathNameIsThePathItself)
{
    testing_support::TempDir dir;
    std::wstring path = dir.path().wstring();
    WCHAR buffer[MAX_PATH];
    EXPECT_EQ(path.size(), GetShortPathNameW(path.c_str(), buffer, MAX_PATH));
    EXPECT_EQ(path, std::wstring(buffer));
    EXPECT_EQ(path.size() + 1, GetShortPathNameW(path.c_str(), buffer, 2)); // the size needed
    EXPECT_EQ(0u, GetShortPathNameW((dir / "missing").wstring().c_str(), buffer, MAX_PATH));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

TEST_F(StandInTest, ConsoleAttachAllocateAndFree)
{
    compat::desktop::setParentConsole(false);
    EXPECT_FALSE(AttachConsole(ATTACH_PARENT_PROCESS));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_EQ(nullptr, GetConsoleWindow());
    EXPECT_FALSE(SetConsoleOutputCP(65001));

    ASSERT_TRUE(AllocConsole());
    EXPECT_NE(nullptr, GetConsoleWindow());
    EXPECT_FALSE(AllocConsole());
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    EXPECT_FALSE(AttachConsole(ATTACH_PARENT_PROCESS));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    HMENU menu = GetSystemMenu(GetConsoleWindow(), FALSE);
    ASSERT_NE(nullptr, menu);
    EXPECT_TRUE(DeleteMenu(menu, SC_CLOSE, MF_BYCOMMAND));
    EXPECT_TRUE(compat::desktop::consoleState().closeRemoved);

    EXPECT_TRUE(FreeConsole());
    EXPECT_EQ(nullptr, GetConsoleWindow());
    EXPECT_FALSE(FreeConsole());

    compat::desktop::setParentConsole(true);
    EXPECT_TRUE(AttachConsole(ATTACH_PARENT_PROCESS));
    EXPECT_NE(nullptr, GetConsoleWindow());

    compat::desktop::queueConsoleInput("y");
    EXPECT_EQ('y', _getch());
}

TEST_F(StandInTest, StandardHandlesWrapTheProcessDescriptors)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_NE(INVALID_HANDLE_VALUE, out);
    EXPECT_EQ(out, GetStdHandle(STD_OUTPUT_HANDLE));
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(out), _O_TEXT);
    ASSERT_GE(fd, 0);
    EXPECT_NE(1, fd);
    _close(fd);
    EXPECT_EQ(-1, _open_osfhandle(0x1234, _O_TEXT));
    EXPECT_EQ(INVALID_HANDLE_VALUE, GetStdHandle(7));
}

TEST_F(StandInTest, DpiAwarenessIsSetOnce)
{
    PROCESS_DPI_AWARENESS value = PROCESS_PER_MONITOR_DPI_AWARE;
    ASSERT_EQ(S_OK, GetProcessDpiAwareness(nullptr, &value));
    EXPECT_EQ(PROCESS_DPI_UNAWARE, value);
    UINT x = 0, y = 0;
    HMONITOR monitor = reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(0x10));
    compat::desktop::setMonitorDpi(144);
    ASSERT_EQ(S_OK, GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y));
    EXPECT_EQ(96u, x); // an unaware process sees 96

    EXPECT_EQ(S_OK, SetProcessDpiAwareness(PROCESS_PER_MONITOR_DPI_AWARE));
    EXPECT_EQ(E_ACCESSDENIED, SetProcessDpiAwareness(PROCESS_SYSTEM_DPI_AWARE));
    EXPECT_EQ(PROCESS_PER_MONITOR_DPI_AWARE, compat::desktop::processDpiAwareness());
    ASSERT_EQ(S_OK, GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y));
    EXPECT_EQ(144u, x);
    EXPECT_EQ(144u, y);
    EXPECT_EQ(E_INVALIDARG, GetDpiForMonitor(nullptr, MDT_EFFECTIVE_DPI, &x, &y));
    EXPECT_FALSE(SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_UNAWARE));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
}

TEST_F(StandInTest, ShcoreIsAModuleThatTestsCanHide)
{
    HMODULE shcore = LoadLibraryExA("shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    ASSERT_NE(nullptr, shcore);
    EXPECT_NE(nullptr, GetProcAddress(shcore, "GetDpiForMonitor"));
    HMODULE user32 = LoadLibraryA("user32.dll");
    ASSERT_NE(nullptr, user32);
    EXPECT_NE(nullptr, GetProcAddress(user32, "SetProcessDpiAwarenessContext"));
    compat::desktop::hideModule("shcore.dll");
    EXPECT_EQ(nullptr, LoadLibraryExA("shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
}
