// The helper's loop rules and its crash report.
#include "HelperFixture.h"

#include "core/Clock.h"
#include "helper/HelperClient.h"
#include "helper/win32/HelperUI.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include <sstream>

using namespace helper_test;

namespace {

class Client : public HelperClient {
public:
    void onHelperLost() override {}
    bool isHelperAlive() override { return true; }
    bool startHelper() override { return true; }
};

struct FakeClock {
    FakeClock() { Kestrion::Clock::SetNow(boost::posix_time::time_from_string("2026-03-01 10:00:00")); }
    ~FakeClock() { Kestrion::Clock::Reset(); }
};

TEST_F(RuntimeFolder, IdleForMoreThanThirtyWholeSecondsEndsTheLoop)
{
    FakePlatform platform;
    Client client;
    FakeClock clock;
    LogCapture log;
    Helper_UI ui;
    EXPECT_FALSE(ui.should_close()) << "the parent (the test runner) lives";
    ui.work(); // nothing asked: idle from now on
    Kestrion::Clock::Advance(boost::posix_time::seconds(20));
    ui.work(); // still idle: the start of idleness stays
    Kestrion::Clock::Advance(boost::posix_time::seconds(10));
    EXPECT_FALSE(ui.should_close()) << "30 s is not more than the limit";

    bool mouse, keyboard;
    client.GetActivity(mouse, keyboard);
    ui.work(); // served: no longer idle
    Kestrion::Clock::Advance(boost::posix_time::seconds(5));
    EXPECT_FALSE(ui.should_close());
    ui.work();
    Kestrion::Clock::Advance(boost::posix_time::seconds(31));
    EXPECT_TRUE(ui.should_close());
    EXPECT_EQ(LogCapture::count("Helper idle for 30. exiting helper"), 1);
}

TEST(HelperCrashReport, ExceptionCodeNames)
{
    const std::pair<DWORD, const char*> cases[] = {
        {0x80000002u, " (EXCEPTION_DATATYPE_MISALIGNMENT)"},
        {0xC0000005u, " (EXCEPTION_ACCESS_VIOLATION)"},
        {0xC0000094u, " (EXCEPTION_INT_DIVIDE_BY_ZERO)"},
        {0xC00000FDu, " (EXCEPTION_STACK_OVERFLOW)"},
        {0xC0000096u, " (EXCEPTION_PRIV_INSTRUCTION)"},
        {0xE06D7363u, ""},
        {0u, ""},
    };
    for (auto [code, name] : cases) EXPECT_EQ(exceptionCodeName(code), name) << code;
}

TEST(HelperCrashReport, RecordWithItsCause)
{
    EXCEPTION_RECORD cause{};
    cause.ExceptionCode = 0x12345u;
    cause.ExceptionAddress = reinterpret_cast<void*>(0x10);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    record.ExceptionFlags = 1;
    record.ExceptionAddress = reinterpret_cast<void*>(0xdeadbeef);
    record.ExceptionRecord = &cause;
    std::ostringstream out;
    writeExceptionRecord(record, out);
    EXPECT_EQ(out.str(),
              "OS exception  \n"
              "  Code        :3221225477 (EXCEPTION_ACCESS_VIOLATION)\n"
              "  Flags       :1\n"
              "  Address     :0xdeadbeef\n"
              "Caused by OS exception  \n"
              "  Code        :74565\n"
              "  Flags       :0\n"
              "  Address     :0x10\n");
}

int chainedCalls = 0;
LONG WINAPI chained(EXCEPTION_POINTERS*)
{
    ++chainedCalls;
    return EXCEPTION_EXECUTE_HANDLER;
}

TEST(HelperCrashReport, WritesTheReportAndHandsOn)
{
    testing_support::TempDir folder;
    chainedCalls = 0;
    crashReportPath() = (folder / "last.rpt").string();
    setPreviousExceptionFilter(chained);
    // Also when an assertion leaves early: the process's filter, report path and thread name as they were.
    struct Restore {
        std::string threadName = Log::CurrentThreadName();
        ~Restore()
        {
            setPreviousExceptionFilter(nullptr);
            crashReportPath().clear();
            Log::SetThreadName(threadName);
        }
    } restore;
    LogCapture log;
    Log::SetThreadName("crasher");
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_INT_DIVIDE_BY_ZERO;
    EXCEPTION_POINTERS pointers{&record, nullptr};
    EXPECT_EQ(OnUnhandledException(&pointers), EXCEPTION_EXECUTE_HANDLER) << "the chained filter's answer";
    EXPECT_EQ(chainedCalls, 1);
    std::string report = testing_support::readFile(folder / "last.rpt");
    EXPECT_EQ(report.rfind("ThreadId      :0x", 0), 0u) << report;
    EXPECT_NE(report.find("\nThreadName    :crasher\nOS exception  \n  Code        :3221225620 "
                          "(EXCEPTION_INT_DIVIDE_BY_ZERO)\n"),
              std::string::npos)
        << report;

    record.ExceptionCode = EXCEPTION_BREAKPOINT;
    boost::filesystem::remove(folder / "last.rpt");
    EXPECT_EQ(OnUnhandledException(&pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(chainedCalls, 1);
    EXPECT_FALSE(boost::filesystem::exists(folder / "last.rpt"));
}

TEST(HelperCommandLine, ArgumentValue)
{
    const char* full[] = {"helper", "--dataPath", "/data", "/d", nullptr};
    const char* last[] = {"helper", "--dataPath", nullptr};
    const char* none[] = {"helper", "/d", nullptr};
    const char* twice[] = {"helper", "--dataPath", "", "--dataPath", "/x", nullptr};
    EXPECT_EQ(argumentValue("--dataPath", full), "/data");
    EXPECT_EQ(argumentValue("--dataPath", last), "");
    EXPECT_EQ(argumentValue("--dataPath", none), "");
    EXPECT_EQ(argumentValue("--dataPath", twice), "") << "the first match counts; empty is absent";
    EXPECT_EQ(argumentValue("helper", full), "--dataPath") << "the program path is an element too";
}

} // namespace
