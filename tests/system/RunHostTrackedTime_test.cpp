// What the run host tells of tracked time past the idle timeout (the demo service's organization set to the
// shortest idle time the tracker takes, 60 s): the summary's recorded time is what the agent recorded, and so what
// the service received; idle time is said when it begins, and each discard with its length and cause as it comes;
// at the return the idle prompt is answered by the run's rule (discard the idle time, track on), so the work after
// the return is recorded, and the tracking's clock runs on from its start.
#include "HelperProcess.h"
#include "RunHostSupport.h"

#include "DemoService.h"
#include "common/Eventually.h"
#include "common/TempDir.h"
#include "common/XServer.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::Child;
using system_test::HelperEnvironment;
using testing_support::eventually;
using testing_support::ScopedEnv;
using namespace run_test;

namespace {

// Idle after more than 60 s without input; no screenshots, which a desktop without screens cannot take.
const char* const kOrganization = R"("screenshot_frequency":"0","idle_timeout":"60","keep_idle":"1")";

const std::string kIdleBegins = "\nidle since ";
const std::string kIdleDiscarded = " removed from the project as idle time (IDLE)\n";
const std::string kBack = "input again at ";

// The time of day of an RFC 3339 time ("2026-03-01T10:41:03Z") or of a clock text ("10:41:03"), in seconds.
long timeOfDay(const std::string& text)
{
    const size_t clock = text.size() >= 19 && text[10] == 'T' ? 11 : 0;
    return secondsAfter(text.substr(clock), "");
}

// The acknowledged activity blocks of the journal: their start's time of day and their tracked seconds.
std::vector<std::pair<long, long>> receivedBlocks(const fs::path& serviceParent)
{
    std::vector<std::pair<long, long>> blocks;
    for (const nlohmann::json& line : journal(serviceParent)) {
        if (line["path"] != "/api/v1/activities" || !acknowledged(line)) continue;
        const nlohmann::json activity = nlohmann::json::parse(line["body"].get<std::string>()).at("activity");
        blocks.emplace_back(timeOfDay(activity.at("starts_at").get<std::string>()),
                            std::stol(activity.at("tracked").get<std::string>()));
    }
    return blocks;
}

class RunHostTrackedTime : public ::testing::Test {
protected:
    RunHostTrackedTime() { serveOrganization(demo, kOrganization, R"("projects")"); }
    std::string output() const { return testing_support::readFile(outputFile); }
    // Starts the run with the display (empty: none).
    void start(const std::string& display)
    {
        ScopedEnv server("KESTRION_SERVER", demo.url());
        ScopedEnv user("KESTRION_USER", testing_service::DemoService::kEmail);
        ScopedEnv password("KESTRION_PASSWORD", testing_service::DemoService::kPassword);
        ScopedEnv seconds("KESTRION_RUN_SECONDS", "400");
        ScopedEnv shown("DISPLAY", display);
        run = std::make_unique<Child>(
            std::vector<std::string>{runTool().string(), "--dataPath", environment.dataFolder().string()}, outputFile);
    }
    // Waits until a status line after the text shows the tracking's clock at the seconds or later.
    bool shown(const std::string& text, long seconds, std::chrono::seconds limit)
    {
        return eventually(
            [&] {
                const std::string now = output();
                const size_t at = now.find(text);
                return at != std::string::npos && lastShownTracked(now.substr(at)) >= seconds;
            },
            limit);
    }
    // Waits until the run said the input came back, then for the work after it: the run's status lines go on for
    // the time on this clock from when the line was seen (after the return itself, whatever came between).
    bool workedAfterTheReturn(std::chrono::seconds work)
    {
        if (!eventually([&] { return output().find(kBack) != std::string::npos; }, 60s)) return false;
        const auto seen = std::chrono::steady_clock::now();
        const long shownThen = lastStatusSecond(output());
        return eventually(
            [&] { return std::chrono::steady_clock::now() >= seen + work && lastStatusSecond(output()) > shownThen; },
            work + 60s);
    }
    // Stops the run as a kill does; its exit code.
    int stop()
    {
        ::kill(run->pid(), SIGTERM);
        return run->waitExit(90s);
    }

    HelperEnvironment environment;
    testing_service::DemoService demo{(environment.root.path() / "service").string(), false};
    fs::path outputFile = environment.root.path() / "run.txt";
    std::unique_ptr<Child> run;
};

// No display: no input ever, so the tracking goes idle and stays idle. The service receives the second before the
// idle time; the run says when idle time began, discards it at the stop with its length and cause, and its
// summary records what the service received: recorded and discarded make up the time tracked.
TEST_F(RunHostTrackedTime, PastTheIdleTimeoutWithoutADisplayItRecordsWhatTheServiceReceives)
{
    start("");
    // Idle from the 61st second on.
    ASSERT_TRUE(shown("tracking project", 66, 150s)) << output();
    ASSERT_EQ(stop(), 0) << output();
    const std::string text = output();
    // The summary's recorded time is the agent's records: what the service received.
    const long received = trackedSeconds(journal(environment.root.path()));
    const long recorded = secondsAfter(text, "\nrecorded: ");
    EXPECT_EQ(recorded, received) << text;
    EXPECT_GE(recorded, 1) << text;

    const size_t idle = text.find(kIdleBegins);
    EXPECT_EQ(text.find(kIdleBegins, idle + 1), std::string::npos) << "said once\n" << text;
    EXPECT_NE(lineWith(text, kIdleBegins)
                  .find(": no keyboard or mouse input for the idle time; this run discards "
                        "idle time, and tracking goes on from the next input"),
              std::string::npos)
        << text;
    EXPECT_NE(lineWith(text, ", idle since ", idle).find("| tracking \"Demo project\" "), std::string::npos)
        << "the status lines say it\n"
        << text;
    EXPECT_EQ(text.find("stopped without being asked"), std::string::npos) << text;

    // The idle time is discarded at the stop: once, with its length.
    const size_t stopping = text.find("\nstopping: tracked ");
    ASSERT_NE(stopping, std::string::npos) << text;
    const size_t discard = text.find(kIdleDiscarded, stopping);
    ASSERT_NE(discard, std::string::npos) << text;
    EXPECT_EQ(text.find(kIdleDiscarded, discard + 1), std::string::npos) << "said once\n" << text;
    const std::string length = lineWith(text, kIdleDiscarded, stopping).substr(0, 8);
    const long discarded = secondsAfter(length, "");
    EXPECT_GE(discarded, 60) << text;

    EXPECT_NE(
        lineWith(text, "\nrecorded: ").find(" of tracked time, discarded: " + length + " (idle time " + length + "); "),
        std::string::npos)
        << text;
    const long tracked = secondsAfter(text, "\nstopping: tracked ");
    EXPECT_GE(recorded + discarded, tracked) << "no second of the tracking unaccounted for\n" << text;
    EXPECT_LE(recorded + discarded, tracked + 1) << "none twice\n" << text;
}

// On a desktop: idle time begins, the mouse comes back, and the run answers as its rule says: the idle time is
// discarded, and the tracking goes on from the return, so the work after it reaches the service.
TEST_F(RunHostTrackedTime, WorkAfterTheReturnFromIdleTimeIsRecorded)
{
    testing_support::Xvfb server{1024, 768, testing_support::freeDisplayNumber()};
    if (!server.running()) GTEST_SKIP() << "needs an Xvfb server: " << server.why();
    start(server.display());
    // Idle from the 61st second on; the mouse comes back a few seconds later, and moves until the stop.
    ASSERT_TRUE(shown("tracking project", 64, 150s)) << output();
    {
        testing_support::MouseStream mouse(server.display(), 20);
        const bool worked = workedAfterTheReturn(12s);
        ASSERT_EQ(stop(), 0) << output();
        ASSERT_TRUE(worked) << output();
    }
    const std::string text = output();
    EXPECT_EQ(text.find("stopped without being asked"), std::string::npos) << text;
    const std::string returned = lineWith(text, kBack);
    EXPECT_NE(returned.find(" of idle time: the idle time is discarded and tracking goes on"), std::string::npos)
        << text;
    const size_t answered = text.find(kBack);
    const size_t discard = text.find(kIdleDiscarded, answered);
    ASSERT_NE(discard, std::string::npos) << text;
    EXPECT_EQ(text.find(kIdleDiscarded, discard + 1), std::string::npos) << "said once\n" << text;
    EXPECT_EQ(text.find("| not tracking", text.find('\n', discard)), std::string::npos)
        << "tracking goes on after the return\n"
        << text;

    // The blocks from the return on hold the work up to the stop: the first starts at the return, and each goes on
    // where the one before ended (a slot's end cuts the work there).
    const long returnedAt = timeOfDay(returned.substr(kBack.size()));
    const std::vector<std::pair<long, long>> blocks = receivedBlocks(environment.root.path());
    ASSERT_GE(blocks.size(), 2u) << text;
    const auto first = std::find_if(blocks.begin(), blocks.end(), [&](const auto& b) { return b.first >= returnedAt; });
    ASSERT_NE(first, blocks.end()) << text;
    EXPECT_NE(first, blocks.begin()) << "the work before the idle time is a block of its own\n" << text;
    EXPECT_LE(first->first, returnedAt + 2) << text;
    long afterReturn = first->second;
    for (auto block = std::next(first); block != blocks.end(); ++block) {
        EXPECT_EQ(block->first, std::prev(block)->first + std::prev(block)->second) << text;
        afterReturn += block->second;
    }
    EXPECT_GE(afterReturn, 10) << text;
    long received = 0;
    for (const auto& [start, seconds] : blocks) received += seconds;
    EXPECT_EQ(secondsAfter(text, "\nrecorded: "), received) << text;
}

// On a desktop where nobody works, the clock set forward past the idle timeout: the tracking is idle at once, and
// when the mouse comes back the idle time is discarded and the tracking goes on. Its clock runs from its start
// through the idle time and the return, on the steady clock, and the stop names the step taken before the return;
// what the agent recorded and discarded, on the wall clock, makes up that figure and the step.
TEST_F(RunHostTrackedTime, TheTrackingClockRunsFromItsStartThroughTheReturnFromIdleTime)
{
    if (!FakeClock::unavailable().empty()) GTEST_SKIP() << FakeClock::unavailable();
    ASSERT_TRUE(fs::exists(FakeClock::library())) << "scripts/install-deps installs libfaketime";
    testing_support::Xvfb server{1024, 768, testing_support::freeDisplayNumber()};
    if (!server.running()) GTEST_SKIP() << "needs an Xvfb server: " << server.why();
    const FakeClock clock = FakeClock::steppable(environment.root.path() / "clock");
    start(server.display());
    ASSERT_TRUE(shown("tracking project", 3, 90s)) << output();
    const auto tracking = std::chrono::steady_clock::now();
    const long before = lastShownTracked(output());
    clock.set("+10m");
    ASSERT_TRUE(eventually([&] { return output().find(kIdleBegins) != std::string::npos; }, 30s)) << output();
    long ran = 0; // from the first figure read to the stop
    {
        testing_support::MouseStream mouse(server.display(), 20);
        const bool worked = workedAfterTheReturn(5s);
        ran = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - tracking).count();
        ASSERT_EQ(stop(), 0) << output();
        ASSERT_TRUE(worked) << output();
    }
    const std::string text = output();
    EXPECT_NE(lineWith(text, kBack).find(" of idle time: the idle time is discarded and tracking goes on"),
              std::string::npos)
        << text;

    // The status lines' clock never goes back, and the stop's goes on from it for the time this test saw pass.
    const std::vector<std::pair<long, long>> clocks = trackingClocks(text);
    ASSERT_FALSE(clocks.empty()) << text;
    for (size_t line = 1; line < clocks.size(); ++line)
        EXPECT_GE(clocks[line].second, clocks[line - 1].second) << "line [" << clocks[line].first << "]\n" << text;
    const std::string stop = lineWith(text, "\nstopping: tracked ");
    const long tracked = secondsAfter(stop, "stopping: tracked ");
    EXPECT_GE(tracked, clocks.back().second) << text;
    EXPECT_GE(tracked, before + ran - 1) << text;
    // The step came before the return.
    const std::string further = " (the wall clock went ";
    const long step = secondsAfter(stop, further);
    EXPECT_NEAR(step, 600, 1) << stop;

    const long recorded = secondsAfter(text, "\nrecorded: ");
    EXPECT_EQ(recorded, trackedSeconds(journal(environment.root.path()))) << text;
    const long discarded = secondsAfter(lineWith(text, "\nrecorded: "), "discarded: ");
    EXPECT_GE(recorded + discarded, tracked + step - 1) << "no second lost\n" << text;
    EXPECT_LE(recorded + discarded, tracked + step + 2) << "none twice\n" << text;
}

} // namespace
