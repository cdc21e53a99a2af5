// DPI awareness and the shcore module of the stand-in.
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

namespace {

class DpiTest : public ::testing::Test {
protected:
    void SetUp() override { compat::desktop::reset(); }
    void TearDown() override { compat::desktop::reset(); }
};

} // namespace

TEST_F(DpiTest, DpiAwarenessIsSetOnce)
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

TEST_F(DpiTest, ShcoreIsAModuleThatTestsCanHide)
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
