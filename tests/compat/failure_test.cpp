// Switchable failures of the stand-in.
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

#include <stdexcept>

TEST(FailureTest, ANameThatNoCallChecksIsRefused)
{
    compat::desktop::reset();
    EXPECT_THROW(compat::desktop::failCall("RegOpenKeyExWW", ERROR_ACCESS_DENIED), std::invalid_argument);
    EXPECT_THROW(compat::desktop::failCall("", ERROR_ACCESS_DENIED), std::invalid_argument);
    compat::desktop::failCall("RegOpenKeyExW", ERROR_ACCESS_DENIED, 1);
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_ACCESS_DENIED, RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &key));
    compat::desktop::reset();
}
