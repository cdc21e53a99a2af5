// Last-input time, screen saver and desktops of the stand-in.
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

namespace {

class InputTest : public ::testing::Test {
protected:
    void SetUp() override { compat::desktop::reset(); }
    void TearDown() override { compat::desktop::reset(); }
};

TEST_F(InputTest, ScreenSaverAndDesktopLock)
{
    BOOL running = TRUE;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_FALSE(running);

    auto switchDefault = [] {
        HDESK desktop = OpenDesktopW(L"Default", 0, FALSE, DESKTOP_SWITCHDESKTOP);
        EXPECT_NE(nullptr, desktop);
        const BOOL ok = SwitchDesktop(desktop);
        EXPECT_TRUE(CloseDesktop(desktop));
        return ok != FALSE;
    };
    EXPECT_TRUE(switchDefault());

    compat::desktop::setDesktopLocked(true);
    EXPECT_FALSE(switchDefault());
    compat::desktop::setDesktopLocked(false);

    compat::desktop::setScreenSaverRunning(true);
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETSCREENSAVERRUNNING, 0, &running, 0));
    EXPECT_TRUE(running);
    EXPECT_FALSE(switchDefault());
    compat::desktop::setScreenSaverRunning(false);

    HDESK readOnly = OpenDesktopW(L"Default", 0, FALSE, DESKTOP_READOBJECTS);
    EXPECT_FALSE(SwitchDesktop(readOnly));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    CloseDesktop(readOnly);
    EXPECT_EQ(nullptr, OpenDesktopW(L"NoSuchDesktop", 0, FALSE, DESKTOP_SWITCHDESKTOP));

    compat::desktop::failCall("OpenDesktopW", ERROR_ACCESS_DENIED, 1);
    EXPECT_EQ(nullptr, OpenDesktopW(L"Default", 0, FALSE, DESKTOP_SWITCHDESKTOP));
}

TEST_F(InputTest, LastInputInfoChecksItsSize)
{
    compat::desktop::setLastInputTime(1234);
    LASTINPUTINFO info{};
    info.cbSize = sizeof(info);
    ASSERT_TRUE(GetLastInputInfo(&info));
    EXPECT_EQ(1234u, info.dwTime);
    info.cbSize = 4;
    EXPECT_FALSE(GetLastInputInfo(&info));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

} // namespace
