// The real KestrionHelper, started as a child and reached through the real segment.
#include "HelperProcess.h"
#include "common/Eventually.h"
#include "common/TempDir.h"

#include "compat/win32/windows_api.h"
#include "helper/HelperLock.h"
#include "providers/GrabberInfo.h"
#include "settings/Configuration.h"
#include "settings/PreferenceCatalogue.h"
#include "w32platform/W32Platform.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <thread>

using namespace system_test;
using testing_support::eventually;
using namespace std::chrono_literals;
namespace fs = boost::filesystem;

namespace {

// A process of its own (a fork of this one) starts the helper, then waits for its own end (stays) or ends at once,
// the helper left running. The middle's id and the helper's (-1 when it could not be started).
struct StartedThroughAnother {
    pid_t middle = -1;
    pid_t helper = -1;
};
StartedThroughAnother startThroughAnother(const HelperEnvironment& environment, bool middleStays)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return {};
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::close(pipeEnds[0]);
        try {
            Child helper = environment.startHelper();
            const pid_t pid = helper.pid();
            (void)!::write(pipeEnds[1], &pid, sizeof pid);
            if (!middleStays) ::_exit(0);
            ::pause();
        } catch (...) {
        }
        ::_exit(1);
    }
    // Only the middle process holds the write end: a middle that could not start the helper ends the read.
    ::close(pipeEnds[1]);
    StartedThroughAnother started{middle, -1};
    if (::read(pipeEnds[0], &started.helper, sizeof started.helper) != static_cast<ssize_t>(sizeof started.helper))
        started.helper = -1;
    ::close(pipeEnds[0]);
    return started;
}

TEST(HelperSystem, ServesActivityAndApplicationRequests)
{
    // The helper answers on the stand-in's own quiet desktop: on a display the test shares (CI's desktop stage,
    // a person's own session) any other program's input would be this helper's activity too.
    testing_support::ScopedEnv quiet("DISPLAY", "");
    HelperEnvironment environment;
    TestClient client(environment);
    bool mouse = true, keyboard = true;
    ASSERT_TRUE(client.GetActivity(mouse, keyboard)) << "the first request starts the helper";
    EXPECT_EQ(client.starts, 1);
    ASSERT_TRUE(client.waitRunning(10s));
    EXPECT_FALSE(mouse);
    EXPECT_FALSE(keyboard);

    // The helper answers within a pass: the request is seen in its log, the counters stay consistent.
    ASSERT_TRUE(environment.waitForLog("Helper Got Activity @ 1: 0/0", 5s)) << environment.log();
    ASSERT_TRUE(client.GetActivity(mouse, keyboard));
    EXPECT_TRUE(environment.waitForLog("Helper Got Activity @ 2: ", 5s));

    // An application request replaces the block: here with the quiet desktop's empty foreground record.
    {
        HelperSharedData& data = client.shared();
        HelperLock lock(data.lock);
        std::strcpy(data.grabber.url, "https://stale.example/");
        std::strcpy(data.grabber.binary, "/stale");
    }
    core::providers::impl::GrabberInfo info;
    info.binary = "/stale";
    ASSERT_TRUE(client.GetActiveURL(info));
    EXPECT_EQ(info.url, "https://stale.example/") << "answers arrive one request late";
    ASSERT_TRUE(eventually(
        [&] {
            HelperSharedData& data = client.shared();
            HelperLock lock(data.lock);
            return data.grabber.url[0] == 0;
        },
        5s));
    EXPECT_EQ(client.helper.pid() > 0 && client.helper.running(), true);
    EXPECT_EQ(client.lost, 0);
}

TEST(HelperSystem, SecondInstanceExitsAndIsNoticed)
{
    HelperEnvironment environment;
    TestClient client(environment);
    ASSERT_TRUE(client.checkRunning());
    ASSERT_TRUE(client.waitRunning(10s));
    ASSERT_TRUE(environment.waitForLog("ipc_proc enter", 5s));

    Child second = environment.startHelper();
    EXPECT_EQ(second.waitExit(10s), 1);
    EXPECT_TRUE(environment.waitForLog("Second instance started...request focus", 2s)) << environment.log();
    EXPECT_TRUE(client.helper.running()) << "the first helper goes on";
    const std::string event = "KestrionHelper-{5A60A807-D40C-4554-935A-E570B818DF75}.event";
    EXPECT_EQ(leftInRuntimeFolder(environment),
              (std::vector<std::string>{event, event + ".fifo", "KestrionHelper.shm"}))
        << "the second left nothing of its own";

    // Owner-only named objects in an owner-only runtime folder.
    fs::path run = environment.runtimeFolder();
    EXPECT_EQ(fs::status(run).permissions(), fs::owner_all);
    EXPECT_EQ(fs::status(run / "KestrionHelper.shm").permissions(), fs::owner_read | fs::owner_write);
    EXPECT_EQ(fs::status(run / "KestrionHelper-{5A60A807-D40C-4554-935A-E570B818DF75}.event").permissions(),
              fs::owner_read | fs::owner_write);
}

// Every way the helper ends leaves nothing of its own in the runtime folder once its client is gone too.
TEST(HelperSystem, EveryEndLeavesTheRuntimeFolderEmpty)
{
    HelperEnvironment environment;
    std::string output;
    EXPECT_EQ(environment.runHelper({"--help"}, output), 0);
    EXPECT_EQ(leftInRuntimeFolder(environment), std::vector<std::string>()) << "--help";
    EXPECT_EQ(environment.runHelper({"--configure", "autostart=true"}, output), 0) << output;
    EXPECT_EQ(leftInRuntimeFolder(environment), std::vector<std::string>()) << "--configure";
    EXPECT_EQ(environment.runHelper({}, output), 1);
    EXPECT_EQ(leftInRuntimeFolder(environment), std::vector<std::string>()) << "no segment";
}

// kill -SEGV from outside: reported as a crash, then the process ends by that signal instead of serving on.
TEST(HelperSystem, AFatalSignalFromOutsideIsReportedAndEndsTheHelper)
{
    HelperEnvironment environment;
    {
        TestClient client(environment);
        ASSERT_TRUE(client.checkRunning());
        ASSERT_TRUE(client.waitRunning(10s));
        ASSERT_EQ(::kill(client.helper.pid(), SIGSEGV), 0);
        EXPECT_EQ(client.helper.waitExit(10s), 128 + SIGSEGV);
        std::string report = testing_support::readFile(environment.dataFolder() / "logs" / "last.rpt");
        EXPECT_NE(report.find("\nOS exception  \n  Code        :3221225477 (EXCEPTION_ACCESS_VIOLATION)\n"),
                  std::string::npos)
            << report;
        EXPECT_EQ(report.find("  Address     :0\n"), std::string::npos) << "where the thread was: " << report;
        int crashes = 0;
        for (auto& entry : fs::directory_iterator(environment.dataFolder() / "sentry"))
            if (entry.path().extension() == ".crash" && fs::file_size(entry.path()) > 0) ++crashes;
        EXPECT_EQ(crashes, 1) << "the crash reporter wrote its crash file";
    }
    EXPECT_EQ(leftInRuntimeFolder(environment), std::vector<std::string>());
}

// The crash file is written like every other file: a link planted at its name (pointing at a file of the user's
// own) is not followed, and the report still reaches standard error.
TEST(HelperSystem, ACrashFollowsNoLinkAtItsReportFile)
{
    HelperEnvironment environment;
    const fs::path victim = environment.plantLinkInLogs("last.rpt", "the user's own file");
    {
        TestClient client(environment);
        ASSERT_TRUE(client.checkRunning());
        ASSERT_TRUE(client.waitRunning(10s));
        ASSERT_EQ(::kill(client.helper.pid(), SIGSEGV), 0);
        EXPECT_EQ(client.helper.waitExit(10s), 128 + SIGSEGV);
        const std::string output = testing_support::readFile(environment.root.path() / "helper-output.txt");
        EXPECT_NE(output.find("(EXCEPTION_ACCESS_VIOLATION)"), std::string::npos) << output;
    }
    EXPECT_EQ(testing_support::readFile(victim), "the user's own file");
    EXPECT_TRUE(fs::is_symlink(environment.dataFolder() / "logs" / "last.rpt"));
}

// A client that cuts the segment file short: the helper goes on (the lost part reads as zeros) and says so.
TEST(HelperSystem, ATruncatedSegmentDoesNotKillTheHelper)
{
    HelperEnvironment environment;
    TestClient client(environment);
    ASSERT_TRUE(client.checkRunning());
    ASSERT_TRUE(client.waitRunning(10s));
    fs::path segment = environment.runtimeFolder() / "KestrionHelper.shm";
    fs::resize_file(segment, 0);
    const fs::path outputFile = environment.root.path() / "helper-output.txt";
    const std::string said = "The shared memory " + segment.string() + " was cut short by another process";
    eventually([&] { return testing_support::readFile(outputFile).find(said) != std::string::npos; }, 10s);
    EXPECT_TRUE(client.helper.running());
    std::string output = testing_support::readFile(outputFile);
    EXPECT_NE(output.find("The shared memory " + segment.string() + " was cut short by another process"),
              std::string::npos)
        << output;
    client.helper.kill();
    client.helper.waitExit(5s);
}

TEST(HelperSystem, EndsWhenItsParentDiesEvenWhenReparented)
{
    HelperEnvironment environment;
    TestClient client(environment); // creates the segment
    // Orphans come back to this process, so the helper's new parent is alive while its first one is gone.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto [middle, helper] = startThroughAnother(environment, true);
    if (helper <= 0) {
        ::kill(middle, SIGKILL), ::waitpid(middle, nullptr, 0);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        FAIL() << "the middle process could not start the helper";
    }
    ASSERT_TRUE(client.waitRunning(10s));

    ::kill(middle, SIGKILL);
    ::waitpid(middle, nullptr, 0);
    auto killed = std::chrono::steady_clock::now();
    int status = 0;
    bool ended = eventually([&] { return ::waitpid(helper, &status, WNOHANG) == helper; }, 5s);
    auto took = std::chrono::steady_clock::now() - killed;
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    if (!ended) ::kill(helper, SIGKILL), ::waitpid(helper, nullptr, 0);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LT(took, 1500ms) << "noticed within about one 250 ms pass";
    EXPECT_NE(environment.log().find("Parent process has terminated...exiting helper"), std::string::npos);
    EXPECT_EQ(client.getState(), HelperSharedData::Stopped);
    EXPECT_NE(environment.log().find("Exit."), std::string::npos);
    client.closeSegment();
    EXPECT_EQ(leftInRuntimeFolder(environment), std::vector<std::string>());
}

// A client starts the helper and ends before the helper looks for its parent, as when the client is killed just
// then, while the segment is still held (by the client's last threads, in that case): the orphan, given to this
// process, takes it for no parent of its own. It ends at once and lets go of the single-instance event, so a
// client that starts it again right after is not refused and its helper serves.
TEST(HelperSystem, ExitsAtOnceWhenItsParentIsGoneAtItsStart)
{
    HelperEnvironment environment;
    TestClient client(environment); // makes the segment and holds it
    // Orphans come back to this process: a live process, which the helper must not take for its parent.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    struct Unreaper {
        ~Unreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
    } unreaper;
    // The starter ends at once, before the helper has looked for its parent.
    const auto [starter, helper] = startThroughAnother(environment, false);
    ::waitpid(starter, nullptr, 0);
    ASSERT_GT(helper, 0) << "the helper could not be started";

    int status = 0;
    // The helper's idle exit would come after 30 s.
    const bool ended = eventually([&] { return ::waitpid(helper, &status, WNOHANG) == helper; }, 10s);
    if (!ended) ::kill(helper, SIGKILL), ::waitpid(helper, nullptr, 0);
    ASSERT_TRUE(ended) << "the helper took another process for its parent\n" << environment.log();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(environment.log().find("Found PPID: " + std::to_string(starter) + " "), std::string::npos)
        << "its parent is the process that started it\n"
        << environment.log();
    EXPECT_NE(environment.log().find("Parent process has terminated...exiting helper"), std::string::npos);
    EXPECT_EQ(leftInRuntimeFolder(environment), std::vector<std::string>{"KestrionHelper.shm"})
        << "the single-instance event is free; the client still holds the segment";

    bool mouse = false, keyboard = false;
    ASSERT_TRUE(client.GetActivity(mouse, keyboard)) << "the client starts its helper again";
    EXPECT_TRUE(client.waitRunning(10s)) << environment.log();
    client.helper.kill();
    client.helper.waitExit(5s);
}

TEST(HelperSystem, WithoutASegmentItEndsWithAClearLine)
{
    HelperEnvironment environment;
    std::string output;
    EXPECT_EQ(environment.runHelper({}, output), 1);
    EXPECT_NE(environment.log().find("Shared memory segment KestrionHelper cannot be opened: no client created it"),
              std::string::npos)
        << environment.log();
}

TEST(HelperSystem, IdleExitAfterThirtySeconds)
{
    HelperEnvironment environment;
    TestClient client(environment);
    ASSERT_TRUE(client.checkRunning());
    ASSERT_TRUE(client.waitRunning(10s));
    auto started = std::chrono::steady_clock::now();
    int code = client.helper.waitExit(40s);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(code, 0);
    EXPECT_GE(took, 29s);
    EXPECT_LE(took, 34s);
    EXPECT_NE(environment.log().find("Helper idle for 30. exiting helper"), std::string::npos);
    EXPECT_EQ(client.getState(), HelperSharedData::Stopped);
    client.closeSegment();
    EXPECT_EQ(leftInRuntimeFolder(environment), std::vector<std::string>());
}

TEST(HelperSystem, ConfiguratorWritesAndErasesWhatTheNextStartReads)
{
    HelperEnvironment environment;
    std::string output;
    EXPECT_EQ(environment.runHelper({"--configure", "--fixed", "autostart=true", "--default", "use_helper=false",
                                     "reminders.days_of_the_week=127"},
                                    output),
              0)
        << output;
    // What a following start reads: the platform installs the machine store, and the preferences see a fixed
    // value over the user's and a default under it.
    auto nextStart = [&](const std::function<void()>& check) {
        W32Platform platform(environment.dataFolder().string(), "client", false);
        check();
    };
    nextStart([] {
        using namespace Kestrion::Preferences;
        Autostart.Set(false);
        EXPECT_TRUE(Autostart.Get()) << "fixed: the user's value does not count";
        EXPECT_FALSE(UseHelper.Get()) << "the administrator's default";
        UseHelper.Set(true);
        EXPECT_TRUE(UseHelper.Get()) << "a default gives way to the user's value";
    });

    EXPECT_EQ(environment.runHelper({"--configure", "reminders.minutes=30x", "foo=1", "autostart"}, output), 1);
    EXPECT_NE(output.find("Value 30x not valid for setting reminders.minutes: it takes a whole number ("),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Unknown option 'foo'\n"), std::string::npos);
    nextStart([] {
        using namespace Kestrion::Preferences;
        EXPECT_FALSE(Autostart.Get()) << "erased: the user's value counts again";
        EXPECT_EQ(
            Kestrion::Configuration::Get<std::string>("client.preferences.reminders.days_of_the_week", std::string()),
            "127");
        EXPECT_FALSE(
            Kestrion::Configuration::Get<std::string>("client.preferences.reminders.minutes", std::string()).size() > 0)
            << "a refused value is not written";
    });

    EXPECT_EQ(environment.runHelper({"--help"}, output), 0);
    EXPECT_EQ(output.rfind("KestrionHelper --configure|--help", 0), 0u) << output;
    EXPECT_EQ(environment.runHelper({"--configure"}, output), 2);
}

// KestrionHelper run by hand, where no client made its segment: what each command line prints and its exit code.
struct CommandLineCase {
    const char* name;
    std::vector<std::string> arguments; // after the program's name; kDataFolder stands for the test's data folder
    int exitCode;
    std::vector<std::string> expected; // each in the output
};

const std::string kDataFolder = "<data folder>";

class HelperCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(HelperCommandLine, SaysWhatItDid)
{
    HelperEnvironment environment;
    std::vector<std::string> all = {helperBinary().string()};
    for (const std::string& argument : GetParam().arguments)
        all.push_back(argument == kDataFolder ? environment.dataFolder().string() : argument);
    const fs::path file = environment.root.path() / "output.txt";
    Child helper(all, file);
    EXPECT_EQ(helper.waitExit(std::chrono::seconds(20)), GetParam().exitCode);
    const std::string output = testing_support::readFile(file);
    for (const std::string& text : GetParam().expected) EXPECT_NE(output.find(text), std::string::npos) << output;
    EXPECT_EQ(output.find("Error opening: 2"), std::string::npos) << "a key no installer wrote is not an error\n"
                                                                  << output;
    EXPECT_EQ(output.find("helper.exe"), std::string::npos) << output;
}

const std::string kUsage = "KestrionHelper --configure|--help [mode] option[=value] [[mode] option[=value]...]\n";
const std::string kServes = "KestrionHelper [--dataPath <folder>] [/d]\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, HelperCommandLine,
    ::testing::Values(
        CommandLineCase{"NoArgument", {}, 2, {kUsage, "    autostart                       true or false\n", kServes}},
        CommandLineCase{"UnknownArgument", {"--bogus"}, 2, {kUsage, kServes}},
        CommandLineCase{"Help", {"--help"}, 0, {kUsage, "    taskbar_behavior                a whole number from 0 to 2\n"}},
        CommandLineCase{"BadValue",
                        {"--configure", "autostart=1"},
                        1,
                        {"Value 1 not valid for setting autostart: it takes true or false\n",
                         "Failed to set 'autostart'\n"}},
        CommandLineCase{"ClearingAnAbsentValue",
                        {"--configure", "autostart"},
                        0,
                        {"Setting 'autostart' is not set; nothing to clear\n"}},
        CommandLineCase{"UnknownSetting", {"--configure", "foo=1"}, 1, {"Unknown option 'foo'\n"}},
        CommandLineCase{"DataPathWithoutAClient",
                        {"--dataPath", kDataFolder},
                        1,
                        {"the shared memory segment KestrionHelper cannot be opened: no client created it"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
