#include "platform/win32/Info.h"

#include "common/TempDir.h"
#include "compat/win32/desktop.h"
#include "core/Log.h"
#include "common/LogCapture.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

class InfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        compat::desktop::reset();
        Log::SetLevel(Log::DEBUG);
    }
    void TearDown() override { compat::desktop::reset(); }
    static std::vector<std::string> captured() { return testing_support::LogCapture::lines(); }
    testing_support::LogCapture capture;
};

} // namespace

TEST_F(InfoTest, OsVersionIsTheTrueVersionWithItsServicePack)
{
    // Each case asks in a process of its own, started afresh (not a copy of this one, which may have loaded the
    // ntdll library already): the library is loaded once per process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            bool ok = Info::osVersion() == "10.0.19045 ";
            compat::desktop::setOsVersion(6, 1, 7601, L"Service Pack 1");
            ok = ok && Info::osVersion() == "6.1.7601 Service Pack 1";
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(
        {
            // Without ntdll's function: what the compatibility layer tells an unmanifested program.
            compat::desktop::hideFunction("ntdll.dll", "RtlGetVersion");
            std::exit(Info::osVersion() == "6.2.9200 " ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(InfoTest, OsVersionAtLeast)
{
    struct Case {
        unsigned major, minor;
        bool atLeast;
    };
    for (const Case& c :
         {Case{6, 2, true}, Case{10, 0, true}, Case{10, 1, false}, Case{11, 0, false}, Case{9, 99, true}})
        EXPECT_EQ(c.atLeast, Info::isOSVersionAtLeast(c.major, c.minor)) << c.major << "." << c.minor;
}

TEST_F(InfoTest, MemoryInfoIsOneLineOfByteCounts)
{
    std::string text = Info::memoryInfo();
    EXPECT_TRUE(std::regex_match(text,
                                 std::regex("WorkingSet: [0-9]+ / [0-9]+ Pagefile Usage: [0-9]+ / [0-9]+ "
                                            "System Mem: [0-9]+ / [0-9]+ Pagefile: [0-9]+ / [0-9]+")))
        << text;
    EXPECT_EQ(std::string::npos, text.find("WorkingSet: 0 "));
}

TEST_F(InfoTest, AppDataFolderComesFromXdgDataHome)
{
    testing_support::TempDir dir;
    testing_support::ScopedEnv env("XDG_DATA_HOME", dir.path().string());
    EXPECT_EQ(dir.path(), Info::appDataPath());
    EXPECT_TRUE(captured().empty()); // a folder that opens is not changed
}

TEST_F(InfoTest, SanitizeSwitchesToTheShortFormOnlyWhenThePathDoesNotOpen)
{
    testing_support::TempDir dir;
    EXPECT_EQ(dir.path(), Info::sanitize(dir.path()));
    EXPECT_TRUE(captured().empty());

    compat::desktop::failCall("GetFileAttributesA", ERROR_FILE_NOT_FOUND, 1);
    EXPECT_EQ(dir.path(), Info::sanitize(dir.path())); // Linux keeps no 8.3 names: the short form is the path
    ASSERT_EQ(1u, captured().size());
    EXPECT_EQ(0u, captured()[0].rfind("Issues accessing path: ", 0));
    EXPECT_NE(std::string::npos, captured()[0].find(", swithcing to short form: "));

    // No short form either: the path stays.
    compat::desktop::failCall("GetFileAttributesA", ERROR_FILE_NOT_FOUND, 1);
    compat::desktop::failCall("GetShortPathNameW", ERROR_FILE_NOT_FOUND, 1);
    EXPECT_EQ(dir.path(), Info::sanitize(dir.path()));
    EXPECT_EQ(1u, captured().size());
}

TEST_F(InfoTest, DebuggerQuery)
{
    EXPECT_FALSE(Info::isDebuggerPresent());
    compat::desktop::setDebuggerPresent(true);
    EXPECT_TRUE(Info::isDebuggerPresent());
}

TEST_F(InfoTest, DpiAwarenessRules)
{
    struct Case {
        const char* name;
        const char* commandLine;
        int manifest; // awareness set before (-1: none)
        bool hideShcore;
        std::vector<std::string> messages;
        int awareness;
    };
    const Case cases[] = {
        {"low", "KestrionHelper.exe /lowdpi", -1, false, {"Current Dpi awarenes : 0", "Forcing non-DPI aware mode"}, 0},
        {"system",
         "KestrionHelper.exe /systemdpi",
         -1,
         false,
         {"Current Dpi awarenes : 0", "Forcing system-DPI aware mode"},
         1},
        {"per monitor",
         "KestrionHelper.exe /dpi",
         -1,
         false,
         {"Current Dpi awarenes : 0", "Marking process as per monitor DPI Aware"},
         2},
        {"system wins over dpi",
         "KestrionHelper.exe /dpi /systemdpi",
         -1,
         false,
         {"Current Dpi awarenes : 0", "Forcing system-DPI aware mode"},
         1},
        {"in the program path",
         "/opt/lowdpi/KestrionHelper",
         -1,
         false,
         {"Current Dpi awarenes : 0", "Forcing non-DPI aware mode"},
         0},
        {"unaware by default",
         "KestrionHelper.exe",
         -1,
         false,
         {"Current Dpi awarenes : 0", "Forcing system-DPI aware mode (Windows 8.1 - 10 1607)"},
         1},
        {"manifest per monitor",
         "KestrionHelper.exe",
         2,
         false,
         {"Current Dpi awarenes : 2", "Not altering DPI aware mode"},
         2},
        {"manifest refuses a change",
         "KestrionHelper.exe /lowdpi",
         2,
         false,
         {"Current Dpi awarenes : 2", "Forcing non-DPI aware mode", "An error occured marking DPI unaware"},
         2},
        {"no shcore", "KestrionHelper.exe /dpi", -1, true, {"Could not load shcore"}, 0},
    };
    for (const auto& c : cases) {
        compat::desktop::reset();
        testing_support::LogCapture::clear();
        compat::desktop::setCommandLine(c.commandLine);
        if (c.manifest >= 0) compat::desktop::setProcessDpiAwareness(c.manifest);
        if (c.hideShcore) compat::desktop::hideModule("shcore.dll");
        Info::ShcoreLibrary shcore;
        Info::selectDpiAwareness(shcore);
        EXPECT_EQ(c.messages, captured()) << c.name;
        EXPECT_EQ(c.awareness, compat::desktop::processDpiAwareness()) << c.name;
    }
}
