// The console model and the C runtime's descriptor calls of the stand-in.
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

namespace {

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { compat::desktop::reset(); }
    void TearDown() override { compat::desktop::reset(); }
};

} // namespace

TEST_F(ConsoleTest, ConsoleAttachAllocateAndFree)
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

TEST_F(ConsoleTest, StandardHandlesWrapTheProcessDescriptors)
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
