// The stand-in clock behind the tick count.
#include "compat/win32/desktop.h"
#include "compat/win32/windows_api.h"

#include <gtest/gtest.h>

namespace {

class ClockTest : public ::testing::Test {
protected:
    void SetUp() override { compat::desktop::reset(); }
    void TearDown() override { compat::desktop::reset(); }
};

TEST_F(ClockTest, TickCountIsFixedAdvancedAndWrapsAt32Bits)
{
    const DWORD a = GetTickCount();
    Sleep(20);
    EXPECT_GE(static_cast<DWORD>(GetTickCount() - a), 15u);

    compat::desktop::setTickCount(0xFFFFFFF0ull);
    EXPECT_EQ(0xFFFFFFF0u, GetTickCount());
    Sleep(5);
    EXPECT_EQ(0xFFFFFFF0u, GetTickCount());
    compat::desktop::advanceTickCount(0x20);
    EXPECT_EQ(0x10u, GetTickCount());
    EXPECT_EQ(0x100000010ull, GetTickCount64());

    compat::desktop::runTickCount();
    Sleep(20);
    EXPECT_GE(GetTickCount64(), 0x100000010ull + 15);
    EXPECT_LT(GetTickCount64(), 0x100000010ull + 5000);
}

} // namespace
