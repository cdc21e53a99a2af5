#include "core/Log.h"

#include "common/Eventually.h"
#include "common/TempDir.h"
#include "core/Clock.h"
#include "core/Exception.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <iomanip>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = boost::filesystem;
namespace pt = boost::posix_time;
using testing_support::readFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

std::vector<Log::Record>& captured()
{
    static std::vector<Log::Record> records;
    return records;
}
void capture(const Log::Record& record) { captured().push_back(record); }

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// The message part of a written line (after "file:line" and its padding).
std::string messageOf(const std::string& line)
{
    auto close = line.find("] ", line.find("] [") + 3);
    auto colon = line.find(':', close + 2);
    return line.substr(colon + 6);
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Log::SetLevel(Log::DEBUG);
        Log::EchoToStdout(false);
        captured().clear();
    }
    void TearDown() override
    {
        Log::SetCallback(nullptr);
        Log::SetLevel(Log::DEBUG);
        Kestrion::Clock::Reset();
    }
};

struct LineCase {
    const char* tz;
    const char* time;
    int level;
    const char* file;
    int line;
    const char* threadName;
    const char* expected;
    const char* message = "Platform destroy";
};

} // namespace

TEST_F(LogTest, FormatsLinesToTheCharacter)
{
    const LineCase cases[] = {
        {"UTC0", "2024-03-05 13:07:09.250000", Log::DEBUG, "Platform.cpp", 80, "helper_main",
         "2024-03-05 13:07:09.250000+0000 [DEBUG] [1f3c:helper_main] Platform.cpp:80   Platform destroy\n"},
        {"CET-1", "2024-03-05 13:07:09.250000", Log::DEBUG, "src/platform/Platform.cpp", 80, "helper_main",
         "2024-03-05 14:07:09.250000+0100 [DEBUG] [1f3c:helper_main] Platform.cpp:80   Platform destroy\n"},
        {"<-0330>3:30", "2024-03-05 13:07:09", Log::INFO, "a/b/c.cpp", 7, "",
         "2024-03-05 09:37:09.000000-0330 [INFO] [1f3c] c.cpp:7    Platform destroy\n"},
        {"<+0545>-5:45", "2024-03-05 23:30:00.000001", Log::ERROR, "Log.cpp", 12345, "main",
         "2024-03-06 05:15:00.000001+0545 [ERROR] [1f3c:main] Log.cpp:12345Platform destroy\n"},
        {"UTC0", "2024-03-05 13:07:09", Log::AUDIT, "a\\b\\c.cpp", 10000, "",
         "2024-03-05 13:07:09.000000+0000 [AUDIT] [1f3c] a\\b\\c.cpp:10000Platform destroy\n"},
        {"UTC0", "2024-03-05 13:07:09", Log::TRACE, "x.cpp", 0, "",
         "2024-03-05 13:07:09.000000+0000 [TRACE] [1f3c] x.cpp:0    Platform destroy\n"},
        // Outside text cannot start a line of its own, nor move the cursor.
        {"UTC0", "2024-03-05 13:07:09", Log::ERROR, "q.cpp", 9, "CommandQueue",
         "2024-03-05 13:07:09.000000+0000 [ERROR] [1f3c:CommandQueue] q.cpp:9    Unknown command X\n"
         "     2026-01-01 00:00:00 AUDIT (START) Tracking Started: P\\x0d\\x1b[2K\tend\n\n",
         "Unknown command X\n2026-01-01 00:00:00 AUDIT (START) Tracking Started: P\r\x1b[2K\tend\n"},
    };
    for (const auto& c : cases) {
        ScopedEnv tz("TZ", c.tz);
        ::tzset();
        std::stringstream message;
        message << c.message;
        Log::Record record(c.level, "void f()", c.file, c.line, message, nullptr);
        record.time = pt::time_from_string(c.time);
        record.threadId = 0x1f3c;
        record.threadName = c.threadName;
        EXPECT_EQ(Log::FormatRecord(record), c.expected) << c.tz << " " << c.time;
    }
    ::tzset();
}

TEST_F(LogTest, ExceptionBlockIsIndentedByFiveBlanks)
{
    try {
        BOOST_THROW_EXCEPTION(Exception::UnauthorizedError() << Exception::tag_http_result_code(401));
    } catch (const std::exception& e) {
        std::stringstream message;
        message << "failed";
        Log::Record record(Log::ERROR, "void f()", "x.cpp", 3, message, &e);
        record.time = pt::time_from_string("2024-03-05 13:07:09");
        std::string text = Log::FormatRecord(record);
        std::vector<std::string> all = lines(text);
        ASSERT_GE(all.size(), 5u);
        EXPECT_EQ(messageOf(all[0]), "failed");
        for (size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i].substr(0, 5), "     ") << all[i];
        EXPECT_NE(all[1].find("Throw in function"), std::string::npos);
        EXPECT_NE(text.find("\n     [Exception::tag_http_result_code*] = 401\n"), std::string::npos);
        EXPECT_EQ(all.back(), "     ");
        EXPECT_EQ(text.substr(text.size() - 7), "\n     \n");
    }
}

TEST_F(LogTest, StatementsBelowTheThresholdEvaluateNothing)
{
    Log::SetCallback(&capture);
    int evaluated = 0;
    auto count = [&evaluated] { return ++evaluated; };
    LOG_TRACE("trace " << count());
    EXPECT_EQ(evaluated, 0);
    EXPECT_TRUE(captured().empty());
    LOG_DEBUG("debug " << count());
    EXPECT_EQ(evaluated, 1);
    ASSERT_EQ(captured().size(), 1u);
    EXPECT_EQ(captured()[0].message, "debug 1");
    EXPECT_EQ(captured()[0].level, Log::DEBUG);
    EXPECT_EQ(captured()[0].file, "Log_test.cpp");
    EXPECT_NE(captured()[0].function.find("TestBody"), std::string::npos);

    Log::SetLevel(Log::TRACE);
    LOG_TRACE("trace " << count());
    EXPECT_EQ(evaluated, 2);
    Log::SetLevel(5);
    LOG_AUDIT("(STOP) " << count());
    EXPECT_EQ(evaluated, 2);
    EXPECT_EQ(captured().size(), 2u);
}

TEST_F(LogTest, TimesAndPathsFormatInEveryPositionOfTheMessage)
{
    Log::SetCallback(&capture);
    pt::ptime time = pt::time_from_string("2021-03-04 05:06:07.5");
    fs::path path("/data/caf\xc3\xa9/x.log");
    LOG_DEBUG(time);
    LOG_DEBUG("at " << time << " in " << path << " n=" << 5 << std::hex << " " << 255 << std::endl);
    LOG_DEBUG(path << " bad "
                   << fs::path("a\xff"
                               "b"));
    LOG_DEBUG("none " << pt::ptime());
    ASSERT_EQ(captured().size(), 4u);
    EXPECT_EQ(captured()[0].message, "2021-03-04 05:06:07Z");
    EXPECT_EQ(captured()[1].message, "at 2021-03-04 05:06:07Z in /data/caf\xc3\xa9/x.log n=5 ff\n");
    EXPECT_EQ(captured()[2].message, "/data/caf\xc3\xa9/x.log bad ab");
    EXPECT_EQ(captured()[3].message, "none <not-a-valid-date-time>");

    std::stringstream plain;
    plain << time;
    EXPECT_EQ(plain.str(), "2021-03-04 05:06:07Z");
}

TEST_F(LogTest, ThreadNamesAndLabels)
{
    Log::SetCallback(&capture);
    std::string unnamedLabel, namedLabel, osName;
    uint32_t id = 0;
    std::thread worker([&] {
        LOG_DEBUG("before");
        unnamedLabel = Log::CurrentThreadLabel();
        Log::SetThreadName("main");
        LOG_DEBUG("after");
        namedLabel = Log::CurrentThreadLabel();
        id = static_cast<uint32_t>(::gettid());
        osName = readFile("/proc/self/task/" + std::to_string(id) + "/comm");
    });
    worker.join();
    ASSERT_EQ(captured().size(), 2u);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", id);
    EXPECT_EQ(captured()[0].threadId, id);
    EXPECT_EQ(captured()[0].threadName, "");
    EXPECT_EQ(captured()[1].threadName, "main");
    EXPECT_EQ(unnamedLabel, "[" + std::string(hex) + "] ");
    EXPECT_EQ(namedLabel, "main");
    EXPECT_EQ(osName, "main\n");
    std::string line = Log::FormatRecord(captured()[1]);
    EXPECT_NE(line.find(" [DEBUG] [" + std::string(hex) + ":main] Log_test.cpp:"), std::string::npos);
    EXPECT_EQ(Log::CurrentThreadName(), ""); // the test thread keeps its own (empty) name
}

TEST_F(LogTest, EchoToStdoutCanBeSwitchedOff)
{
    testing::internal::CaptureStdout();
    Log::EchoToStdout(true);
    LOG_DEBUG("visible line");
    Log::EchoToStdout(false);
    LOG_DEBUG("hidden line");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Echoing to stdout : 1"), std::string::npos);
    EXPECT_NE(out.find("visible line"), std::string::npos);
    EXPECT_EQ(out.find("Echoing to stdout : 0"), std::string::npos);
    EXPECT_EQ(out.find("hidden line"), std::string::npos);
}

// The file tests run one process each under CTest (the log is process-wide and opened once).
TEST_F(LogTest, LinesBeforeInitializeFollowTheHeaderNewest64Kept)
{
    TempDir dir;
    for (int i = 0; i < 70; ++i) LOG_DEBUG("early " << i);
    Log::Initialize(dir.path(), "helper");
    LOG_ERROR("an error");
    LOG_AUDIT("(START) audit line");

    EXPECT_EQ(Log::LogDirectory(), dir.path() / "logs");
    EXPECT_EQ(Log::MainLogName(), "helper_kestrion");
    EXPECT_EQ(Log::ErrorLogName(), "helper_error");
    std::vector<std::string> main = lines(readFile(dir.path() / "logs" / "helper_kestrion.log"));
    ASSERT_EQ(main.size(), 6u + 64u + 2u);
    EXPECT_EQ(messageOf(main[0]), std::string(42, '-'));
    EXPECT_EQ(messageOf(main[1]), "Log opened.");
    EXPECT_EQ(messageOf(main[2]).substr(0, 13), "Local Time : ");
    EXPECT_EQ(messageOf(main[3]).substr(0, 13), "UTC Time   : ");
    EXPECT_EQ(messageOf(main[3]).size(), 13u + 20u);
    EXPECT_EQ(messageOf(main[3]).back(), 'Z');
    EXPECT_EQ(messageOf(main[4]), "TZ Offset  : 00:00:00");
    EXPECT_EQ(messageOf(main[5]), std::string(42, '-'));
    EXPECT_NE(main[1].find(" [INFO] "), std::string::npos);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(messageOf(main[6 + i]), "early " + std::to_string(i + 6));
    EXPECT_EQ(messageOf(main[70]), "an error");
    EXPECT_EQ(messageOf(main[71]), "(START) audit line");

    std::vector<std::string> audit = lines(readFile(dir.path() / "logs" / "audit.log"));
    ASSERT_EQ(audit.size(), 1u);
    EXPECT_EQ(audit[0], main[71]);
    EXPECT_FALSE(fs::exists(dir.path() / "logs" / "kestrion.log"));

    Log::Shutdown();
    LOG_DEBUG("after shutdown");
    main = lines(readFile(dir.path() / "logs" / "helper_kestrion.log"));
    EXPECT_EQ(messageOf(main[main.size() - 2]), "Log Shutdown");
    EXPECT_EQ(messageOf(main.back()), "after shutdown");
    Log::CloseFiles();
}

TEST_F(LogTest, HeaderShowsTheLocalOffset)
{
    ScopedEnv tz("TZ", "<-05>5");
    ::tzset();
    TempDir dir;
    Kestrion::Clock::SetNow(pt::time_from_string("2024-03-05 13:07:09.75"));
    Log::Initialize(dir.path(), "");
    std::vector<std::string> main = lines(readFile(dir.path() / "logs" / "kestrion.log"));
    ASSERT_GE(main.size(), 6u);
    EXPECT_EQ(main[2].substr(0, 31), "2024-03-05 08:07:09.750000-0500");
    EXPECT_EQ(messageOf(main[2]), "Local Time : 2024-03-05 08:07:09Z");
    EXPECT_EQ(messageOf(main[3]), "UTC Time   : 2024-03-05 13:07:09Z");
    EXPECT_EQ(messageOf(main[4]), "TZ Offset  : -05:00:00");
    Log::CloseFiles();
    ::unsetenv("TZ");
    ::tzset();
}

TEST_F(LogTest, RotatesAboveTwoMebibytesKeepingNineGenerations)
{
    TempDir dir;
    fs::path logs = dir.path() / "logs";
    fs::create_directories(logs);
    for (int k = 1; k <= 9; ++k) writeFile(logs / ("kestrion." + std::to_string(k)), "generation " + std::to_string(k));
    Log::Initialize(dir.path(), "");
    // Fill the file to exactly the limit: it is not rotated yet.
    Log::CloseFiles();
    std::string content = readFile(logs / "kestrion.log");
    content.resize(0x200000, 'x');
    writeFile(logs / "kestrion.log", content);
    Log::Reopen();
    LOG_DEBUG("first");
    EXPECT_EQ(readFile(logs / "kestrion.1"), "generation 1");
    // Now above the limit: the next line rotates first and starts a new file.
    LOG_DEBUG("second");
    std::vector<std::string> fresh = lines(readFile(logs / "kestrion.log"));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(messageOf(fresh[0]), "second");
    std::string previous = readFile(logs / "kestrion.1");
    EXPECT_EQ(previous.substr(0, 0x200000), content);
    EXPECT_EQ(messageOf(lines(previous.substr(0x200000))[0]), "first");
    for (int k = 2; k <= 9; ++k)
        EXPECT_EQ(readFile(logs / ("kestrion." + std::to_string(k))), "generation " + std::to_string(k - 1));
    EXPECT_FALSE(fs::exists(logs / "kestrion.10"));
    Log::CloseFiles();
}

TEST_F(LogTest, AuditLogRotatesOnItsOwn)
{
    TempDir dir;
    fs::path logs = dir.path() / "logs";
    fs::create_directories(logs);
    writeFile(logs / "audit.log", std::string(0x200001, 'a'));
    Log::Initialize(dir.path(), "p");
    LOG_AUDIT("(LOGOUT) user");
    EXPECT_EQ(fs::file_size(logs / "audit.1"), 0x200001u);
    EXPECT_EQ(messageOf(lines(readFile(logs / "audit.log"))[0]), "(LOGOUT) user");
    Log::CloseFiles();
}

TEST_F(LogTest, MainFileThatFailedToOpenIsRetriedAndGetsTheHeldLines)
{
    TempDir dir;
    fs::path logs = dir.path() / "logs";
    fs::create_directories(logs / "kestrion.log" / "blocker"); // a folder where the file should be
    Kestrion::Clock::SetNow(pt::time_from_string("2024-03-05 13:07:09")); // the retry interval is the clock's
    Log::Initialize(dir.path(), "");
    LOG_DEBUG("while closed");
    fs::remove_all(logs / "kestrion.log");
    Kestrion::Clock::Advance(pt::milliseconds(999));
    LOG_DEBUG("while closed"); // too soon: held as well
    Kestrion::Clock::Advance(pt::milliseconds(1));
    LOG_DEBUG("after retry");
    std::vector<std::string> main = lines(readFile(logs / "kestrion.log"));
    // Held in order: the fixture's echo line, the header, the lines logged while closed; then the new one.
    ASSERT_EQ(main.size(), 10u);
    EXPECT_EQ(messageOf(main[0]), "Echoing to stdout : 0");
    EXPECT_EQ(messageOf(main[2]), "Log opened.");
    EXPECT_EQ(messageOf(main[7]), "while closed");
    EXPECT_EQ(messageOf(main[8]), "while closed");
    EXPECT_EQ(messageOf(main[9]), "after retry");
    Log::CloseFiles();
}

TEST_F(LogTest, SaveErrorLogRotatesCopiesAndNeverThrows)
{
    TempDir dir;
    fs::path logs = dir.path() / "logs";
    Log::Initialize(dir.path(), "");
    Log::CloseFiles();
    fs::remove(logs / "kestrion.log");
    EXPECT_TRUE(Log::SaveErrorLog()); // no main log: nothing to do
    EXPECT_FALSE(fs::exists(logs / "error.log"));

    writeFile(logs / "kestrion.log", "previous run\n");
    writeFile(logs / "error.log", "older error log\n");
    EXPECT_TRUE(Log::SaveErrorLog());
    EXPECT_EQ(readFile(logs / "error.log"), "previous run\n");
    EXPECT_EQ(readFile(logs / "error.1"), "older error log\n");

    // Every generation blocked by a non-empty folder: the rotation fails, the copy fails, start-up goes on.
    fs::remove(logs / "error.log");
    fs::remove(logs / "error.1");
    for (const char* name : {"error.log", "error.1", "error.2", "error.3", "error.4", "error.5", "error.6", "error.7",
                             "error.8", "error.9"})
        fs::create_directories(logs / name / "x");
    Log::SetCallback(&capture);
    EXPECT_FALSE(Log::SaveErrorLog());
    ASSERT_FALSE(captured().empty());
    EXPECT_EQ(captured().back().level, Log::ERROR);
    EXPECT_NE(captured().back().exception, nullptr);
}

TEST_F(LogTest, CopyLogFile)
{
    TempDir dir;
    writeFile(dir / "a.log", "content");
    EXPECT_FALSE(Log::CopyLogFile(dir / "missing.log", dir / "b.log"));
    EXPECT_TRUE(Log::CopyLogFile(dir / "a.log", dir / "b.log"));
    EXPECT_EQ(readFile(dir / "b.log"), "content");
    writeFile(dir / "a.log", "changed");
    EXPECT_FALSE(Log::CopyLogFile(dir / "a.log", dir / "b.log"));
    EXPECT_EQ(readFile(dir / "b.log"), "content");
}

namespace {
std::string nestedMessage()
{
    LOG_DEBUG("inner " << std::hex << 255);
    return "outer part";
}
} // namespace

TEST_F(LogTest, StatementsReuseNoStateAndMayNest)
{
    Log::SetCallback(&capture);
    LOG_DEBUG("a " << std::hex << 255 << std::setw(8) << std::setfill('*'));
    LOG_DEBUG("b " << 255 << " " << std::setw(3) << 7);
    LOG_DEBUG("c " << nestedMessage() << " " << 10);
    try {
        LOG_DEBUG("d " << []() -> int { throw std::runtime_error("operand failed"); }());
    } catch (const std::runtime_error&) {
    }
    LOG_DEBUG("e " << 1.5);
    ASSERT_EQ(captured().size(), 5u);
    EXPECT_EQ(captured()[0].message, "a ff");
    EXPECT_EQ(captured()[1].message, "b 255   7"); // no hex, width or fill left over
    EXPECT_EQ(captured()[2].message, "inner ff");
    EXPECT_EQ(captured()[3].message, "c outer part 10");
    EXPECT_EQ(captured()[4].message, "e 1.5");
}

TEST_F(LogTest, LinesFromManyThreadsNeverMix)
{
    TempDir dir;
    Log::Initialize(dir.path(), "");
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            Log::SetThreadName("writer" + std::to_string(t));
            for (int i = 0; i < kLines; ++i) LOG_DEBUG("thread " << t << " line " << i << " " << std::string(40, 'x'));
        });
    for (auto& thread : threads) thread.join();
    Log::CloseFiles();

    std::vector<int> next(kThreads, 0);
    int count = 0;
    for (const std::string& line : lines(readFile(dir.path() / "logs" / "kestrion.log"))) {
        std::string message = messageOf(line);
        if (message.rfind("thread ", 0) != 0) continue;
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(message.c_str(), "thread %d line %d", &t, &i), 2) << line;
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(i, next[t]++) << "each thread's lines in its order";
        EXPECT_NE(line.find(":writer" + std::to_string(t) + "] "), std::string::npos) << line;
        EXPECT_EQ(message.size(), std::string("thread 0 line ").size() + std::to_string(i).size() + 41) << line;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

TEST_F(LogTest, ReopenOpensAMainFileThatFailedBefore)
{
    TempDir dir;
    fs::path logs = dir.path() / "logs";
    fs::create_directories(logs / "kestrion.log" / "blocker");
    Log::Initialize(dir.path(), "");
    LOG_ERROR("held");
    fs::remove_all(logs / "kestrion.log");
    Log::Reopen(); // no wait: Reopen tries at once
    std::vector<std::string> main = lines(readFile(logs / "kestrion.log"));
    ASSERT_FALSE(main.empty());
    EXPECT_EQ(messageOf(main.back()), "held");
    LOG_DEBUG("next");
    EXPECT_EQ(messageOf(lines(readFile(logs / "kestrion.log")).back()), "next");
    Log::CloseFiles();
}

TEST_F(LogTest, RotationThatCannotMoveTheFileBacksOff)
{
    TempDir dir;
    fs::path logs = dir.path() / "logs";
    Kestrion::Clock::SetNow(pt::time_from_string("2024-03-05 13:07:09")); // the retry interval is the clock's
    Log::Initialize(dir.path(), "");
    LOG_DEBUG(std::string(0x200000, 'x')); // above the limit: the next line rotates
    // Every generation is a folder with something in it: neither ".log" nor any other one can move.
    for (const char* name : {"kestrion.1", "kestrion.2", "kestrion.3", "kestrion.4", "kestrion.5", "kestrion.6",
                             "kestrion.7", "kestrion.8", "kestrion.9"})
        fs::create_directories(logs / name / "x");
    LOG_DEBUG("rotation fails");
    for (const char* name : {"kestrion.1", "kestrion.2", "kestrion.3", "kestrion.4", "kestrion.5", "kestrion.6",
                             "kestrion.7", "kestrion.8", "kestrion.9"})
        fs::remove_all(logs / name);
    // Within the interval no line tries again, although the rotation would now succeed.
    LOG_DEBUG("backing off");
    Kestrion::Clock::Advance(pt::milliseconds(999));
    LOG_DEBUG("still backing off");
    EXPECT_FALSE(fs::exists(logs / "kestrion.1"));
    EXPECT_EQ(messageOf(lines(readFile(logs / "kestrion.log")).back()), "still backing off");
    Kestrion::Clock::Advance(pt::milliseconds(1));
    LOG_DEBUG("rotated");
    EXPECT_TRUE(fs::exists(logs / "kestrion.1"));
    std::vector<std::string> fresh = lines(readFile(logs / "kestrion.log"));
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(messageOf(fresh[0]), "rotated");
    Log::CloseFiles();
}

TEST_F(LogTest, FilesAndFoldersAreOwnerOnly)
{
    TempDir dir;
    fs::path data = dir.path() / "data";
    fs::create_directories(data / "logs");
    fs::permissions(data, fs::perms(0755));
    writeFile(data / "logs" / "audit.log", "older line\n");
    fs::permissions(data / "logs" / "audit.log", fs::perms(0644));
    Log::Initialize(data, "");
    LOG_AUDIT("(LOGIN) user");
    EXPECT_TRUE(Log::SaveErrorLog());
    for (const fs::path& path : {data, data / "logs"}) EXPECT_EQ(fs::status(path).permissions() & 0777u, 0700u) << path;
    for (const char* name : {"kestrion.log", "audit.log", "error.log"})
        EXPECT_EQ(fs::status(data / "logs" / name).permissions() & 0777u, 0600u) << name;
    Log::CloseFiles();
}

// Statements on other threads while the process exits: the exit must not free what they read. Run in a child
// so its exit is the one under test; the sanitizer builds report what a plain build may survive.
TEST_F(LogTest, StatementsDuringExitReadNoFreedThreadName)
{
    TempDir dir;
    Log::Initialize(dir.path(), "");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        static std::atomic<int> logging{0};
        for (int t = 0; t < 4; ++t)
            std::thread([t] {
                Log::SetThreadName("late" + std::to_string(t));
                LOG_DEBUG("late line");
                ++logging;
                for (;;) LOG_DEBUG("late line");
            }).detach();
        testing_support::eventually([] { return logging.load() == 4; }); // every thread is in its statements
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    Log::CloseFiles();
}
