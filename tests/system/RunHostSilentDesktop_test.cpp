// The run host on a display whose server accepts the connection and never answers (a stopped Xvfb, a listener
// that holds every connection on the display's socket or loopback port), as a wedged server or a forwarded display
// whose far end is gone leaves it: the run signs in, tracks, saves and stops as on no display, and names the server
// as one that does not answer. Also when such a listener takes the number of a display that went away: the status
// lines, the tracking's saves and the helper's watch of its parent go on, so a killed run loses at most the
// seconds since its last save and the next run starts at once.
#include "HelperProcess.h"
#include "RunHostSupport.h"

#include "common/Eventually.h"
#include "common/SilentDisplay.h"
#include "common/TempDir.h"
#include "common/XServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::Child;
using system_test::HelperEnvironment;
using testing_support::eventually;
using testing_support::ScopedEnv;
using testing_support::SilentDisplay;
using namespace run_test;

namespace {

enum class Silence { Socket, Loopback, StoppedServer };
struct SilentRow {
    const char* name;
    Silence silence;
};

class RunHostSilentDesktop : public ::testing::TestWithParam<SilentRow> {};

TEST_P(RunHostSilentDesktop, SignsInTracksAndStopsAndSaysTheServerDoesNotAnswer)
{
    std::optional<SilentDisplay> listener;
    std::optional<testing_support::Xvfb> server;
    std::string display, where;
    if (GetParam().silence == Silence::StoppedServer) {
        server.emplace(320, 200, testing_support::freeDisplayNumber());
        if (!server->running()) GTEST_SKIP() << "needs an Xvfb server: " << server->why();
        server->suspend();
        display = server->display();
        where = "/tmp/.X11-unix/X" + display.substr(1);
    } else {
        listener.emplace(GetParam().silence == Silence::Socket ? SilentDisplay::Kind::UnixSocket
                                                               : SilentDisplay::Kind::Loopback);
        ASSERT_TRUE(listener->listening()) << listener->why();
        display = listener->display();
        where = listener->where();
    }
    HelperEnvironment environment;
    const fs::path outputFile = environment.root.path() / "run.txt";
    const auto output = [&] { return testing_support::readFile(outputFile); };
    ScopedEnv named("DISPLAY", display);
    ScopedEnv seconds("KESTRION_RUN_SECONDS", "300");
    Child run({runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    ASSERT_TRUE(eventually([&] { return lastShownTracked(output()) >= 3; }, 60s)) << "no tracking\n" << output();
    ASSERT_EQ(::kill(run.pid(), SIGTERM), 0);
    ASSERT_EQ(run.waitExit(60s), 0) << output();
    const std::string text = output();
    const std::string line = "cannot open display " + display + ": the X server on " + where +
        " does not answer; tracking without desktop input\n";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find("no X server listens"), std::string::npos) << text;
    EXPECT_GE(secondsAfter(text, "stopping: tracked "), 3) << text;
    EXPECT_NE(text.find("recorded: "), std::string::npos) << "the stop's summary\n" << text;
    EXPECT_NE(text.find("\nstopped\n"), std::string::npos) << text;
    EXPECT_EQ(leftInRuntimeFolder(environment), std::vector<std::string>()) << "the helper stopped with the run";
    if (listener) {
        EXPECT_GT(listener->accepted(), 0) << "the run never reached the listener";
    }
}

INSTANTIATE_TEST_SUITE_P(Silences, RunHostSilentDesktop,
                         ::testing::Values(SilentRow{"ListenerOnTheSocket", Silence::Socket},
                                           SilentRow{"ListenerOnTheLoopbackPort", Silence::Loopback},
                                           SilentRow{"StoppedServer", Silence::StoppedServer}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run on a display that goes away, whose number a listener that never answers then takes: the run goes on
// (status lines, the tracking's saves), and once it is killed its helper follows it at once and the next run,
// on the same silent display, starts without waiting and keeps what the killed run saved after the loss.
TEST(RunHostSilentDesktopAfterALostDisplay, TracksSavesAndIsFollowedByItsHelperWhenKilled)
{
    testing_support::Xvfb server(640, 480, testing_support::freeDisplayNumber());
    if (!server.running()) GTEST_SKIP() << "needs an Xvfb server: " << server.why();
    const int number = std::stoi(server.display().substr(1));
    HelperEnvironment environment;
    const fs::path firstFile = environment.root.path() / "first.txt";
    const auto firstOutput = [&] { return testing_support::readFile(firstFile); };
    ScopedEnv named("DISPLAY", server.display());
    std::unique_ptr<Child> first;
    {
        ScopedEnv seconds("KESTRION_RUN_SECONDS", "300");
        first = std::make_unique<Child>(
            std::vector<std::string>{runTool().string(), "--dataPath", environment.dataFolder().string()}, firstFile);
    }
    ASSERT_TRUE(eventually([&] { return lastShownTracked(firstOutput()) >= 3; }, 60s)) << firstOutput();
    server.kill();
    SilentDisplay listener(SilentDisplay::Kind::UnixSocket, number);
    ASSERT_TRUE(listener.listening()) << listener.why();
    ASSERT_TRUE(
        eventually([&] { return firstOutput().find("lost display " + server.display()) != std::string::npos; }, 30s))
        << firstOutput();
    const long atTheLoss = lastShownTracked(firstOutput());
    // Long enough for several attempts on the listener and a save of the tracking after them.
    ASSERT_TRUE(eventually([&] { return lastShownTracked(firstOutput()) >= atTheLoss + 14; }, 60s))
        << "the status lines stopped\n"
        << firstOutput();
    EXPECT_GE(listener.accepted(), 2) << "the attempts never reached the listener\n" << firstOutput();
    const pid_t helper = helperPid(firstOutput());
    ASSERT_GT(helper, 0) << firstOutput();
    ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
    ASSERT_EQ(first->waitExit(10s), 128 + SIGKILL);
    const long firstShown = lastShownTracked(firstOutput());
    EXPECT_TRUE(eventually([&] { return ::kill(helper, 0) != 0; }, 15s)) << "the helper follows its killed parent";
    const long uploadedBefore = trackedSeconds(journal(environment.dataFolder()));
    const size_t linesBefore = journal(environment.dataFolder()).size();

    const fs::path secondFile = environment.root.path() / "second.txt";
    {
        ScopedEnv seconds("KESTRION_RUN_SECONDS", "4");
        Child second({runTool().string(), "--dataPath", environment.dataFolder().string()}, secondFile);
        ASSERT_EQ(second.waitExit(120s), 0) << testing_support::readFile(secondFile);
    }
    const std::string output = testing_support::readFile(secondFile);
    EXPECT_EQ(output.find("stop it first"), std::string::npos) << output;
    EXPECT_EQ(output.find("waiting up to"), std::string::npos) << "the segment was free at once\n" << output;
    const std::vector<nlohmann::json> lines = journal(environment.dataFolder());
    const long uploadedAfter =
        trackedSeconds(std::vector<nlohmann::json>(lines.begin() + long(linesBefore), lines.end()));
    const long secondTracked = secondsAfter(output, "stopping: tracked ");
    ASSERT_GT(secondTracked, 0) << output;
    // The killed run is known to have tracked up to its last save, at most 10 s before its last status line.
    EXPECT_GE(uploadedBefore + uploadedAfter, firstShown - 10 + secondTracked)
        << "the seconds the killed run saved after the loss\n"
        << firstOutput() << "\n"
        << output;
}

} // namespace
