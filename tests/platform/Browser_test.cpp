#include "platform/win32/Browser.h"

#include "common/LogCapture.h"
#include "compat/win32/desktop.h"
#include "core/StringUtil.h"

#include <gtest/gtest.h>

TEST(Browser, HandsWebAddressesToTheShellAndRefusesEverythingElse)
{
    compat::desktop::reset();
    testing_support::LogCapture log;
    EXPECT_TRUE(Browser::open("https://id.test/authorize?state=\xc3\xa9"));
    EXPECT_TRUE(Browser::open("http://127.0.0.1:5000/x"));
    for (const char* refused : {"file:///etc/passwd", "C:\\Windows\\system32\\calc.exe", "javascript:alert(1)", ""})
        EXPECT_FALSE(Browser::open(refused)) << refused;
    const auto calls = compat::desktop::shellExecuteCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].operation, L"open");
    EXPECT_EQ(StringUtil::WideToUtf8(calls[0].file.c_str()), "https://id.test/authorize?state=\xc3\xa9");
    EXPECT_EQ(StringUtil::WideToUtf8(calls[1].file.c_str()), "http://127.0.0.1:5000/x");

    compat::desktop::failCall("ShellExecuteW", 0, 1);
    EXPECT_FALSE(Browser::open("https://id.test/"));
    EXPECT_EQ(log.count("Unable to open the browser"), 1);
    EXPECT_EQ(compat::desktop::shellExecuteCalls().size(), 2u);
    compat::desktop::reset();
    EXPECT_TRUE(compat::desktop::shellExecuteCalls().empty());
}
