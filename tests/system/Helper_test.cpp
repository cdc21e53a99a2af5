// The real KestrionHelper, started as a child and reached through the real segment.
#include "HelperProcess.h"

#include "compat/win32/windows_api.h"
#include "helper/HelperLock.h"
#include "providers/GrabberInfo.h"
#include "settings/win32/SystemConfigWinRegistryStore.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

using namespace system_test;
using namespace std::chrono_literals;
namespace fs = boost::filesystem;

namespace {

TEST(HelperSystem, ServesActivityAndApplicationRequests)
{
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
    ASSERT_TRUE(waitUntil(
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

    // Owner-only named objects in an owner-only runtime folder.
    fs::path run = environment.root.path() / "compat" / "run";
    EXPECT_EQ(fs::status(run).permissions(), fs::owner_all);
    EXPECT_EQ(fs::status(run / "KestrionHelper.shm").permissions(), fs::owner_read | fs::owner_write);
    EXPECT_EQ(fs::status(run / "KestrionHelper-{5A60A807-D40C-4554-935A-E570B818DF75}.event").permissions(),
              fs::owner_read | fs::owner_write);
}

TEST(HelperSystem, EndsWhenItsParentDiesEvenWhenReparented)
{
    HelperEnvironment environment;
    TestClient client(environment); // creates the segment
    // Orphans come back to this process, so the helper's new parent is alive while its first one is gone.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    pid_t middle = ::fork();
    if (middle == 0) {
        Child helper = environment.startHelper();
        pid_t pid = helper.pid();
        (void)!::write(pipeEnds[1], &pid, sizeof pid);
        ::pause();
        ::_exit(0);
    }
    pid_t helper = -1;
    ASSERT_EQ(::read(pipeEnds[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ASSERT_TRUE(client.waitRunning(10s));

    ::kill(middle, SIGKILL);
    ::waitpid(middle, nullptr, 0);
    auto killed = std::chrono::steady_clock::now();
    int status = 0;
    bool ended = waitUntil([&] { return ::waitpid(helper, &status, WNOHANG) == helper; }, 5s);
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
    // The store a following start installs reads them.
    SystemConfigWinRegistryStore store(fs::path("HKEY_LOCAL_MACHINE/Software") / "Kestrion");
    EXPECT_EQ(store.GetValue("client.preferences.autostart").value, "true");
    EXPECT_TRUE(store.GetValue("client.preferences.autostart").fixed);
    EXPECT_EQ(store.GetValue("client.preferences.use_helper").value, "false");
    EXPECT_FALSE(store.GetValue("client.preferences.use_helper").fixed);

    EXPECT_EQ(environment.runHelper({"--configure", "reminders.minutes=30x", "foo=1", "autostart"}, output), 1);
    EXPECT_NE(output.find("Value 30x not valid for setting reminders.minutes\n"), std::string::npos) << output;
    EXPECT_NE(output.find("Unknown option 'foo'\n"), std::string::npos);
    EXPECT_FALSE(store.HasValue("client.preferences.reminders.minutes"));
    EXPECT_FALSE(store.HasValue("client.preferences.autostart")) << "erased from defaults and fixed";
    EXPECT_EQ(store.GetValue("client.preferences.reminders.days_of_the_week").value, "127");

    EXPECT_EQ(environment.runHelper({"--help"}, output), 0);
    EXPECT_EQ(output.rfind("helper.exe --configure|--help", 0), 0u) << output;
    EXPECT_EQ(environment.runHelper({"--configure"}, output), 2);
}

} // namespace
