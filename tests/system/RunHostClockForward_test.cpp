// The wall clock set forward while a run tracks without a desktop (libfaketime steps the run and its helper; their
// steady clock goes on, as it does through a real step, and stands still through a sleep of the machine, which looks
// the same to the agent), and the run stopped a while, through which both clocks go on. The gap is tracked time while it is shorter than the idle timeout, idle time past it, and
// without idle detection tracked time below a minute and discarded as idle time from there on. The stop names the
// step without naming one cause, and what the agent recorded and discarded, on the wall clock, makes up the
// tracking's figure and the step.
#include "HelperProcess.h"
#include "RunHostSupport.h"

#include "DemoService.h"
#include "common/Eventually.h"
#include "common/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::Child;
using system_test::HelperEnvironment;
using testing_support::eventually;
using namespace run_test;

namespace {

struct Gap {
    const char* name;
    const char* idleTimeout; // the organization's, in seconds; 0: no idle detection
    const char* step; // the clock's offset from the step on; none: the run is stopped (SIGSTOP) for the seconds
    long seconds; // the step's length, or how long the run is stopped
    bool recorded; // the gap is recorded as tracked time; else it is discarded as idle time
};

class RunHostClockForward : public ::testing::TestWithParam<Gap> {
protected:
    HelperEnvironment environment;
    testing_service::DemoService demo{(environment.root.path() / "service").string(), false};
    ServiceRuns runs{demo, environment.root.path(), environment.root.path() / "data"};
};

TEST_P(RunHostClockForward, TheGapIsTrackedOrIdleTimeAsTheIdleTimeoutSays)
{
    if (!FakeClock::unavailable().empty()) GTEST_SKIP() << FakeClock::unavailable();
    ASSERT_TRUE(fs::exists(FakeClock::library())) << "scripts/install-deps installs libfaketime";
    const Gap& gap = GetParam();
    serveOrganization(demo, std::string(R"("screenshot_frequency":"0","idle_timeout":")") + gap.idleTimeout + "\"",
                      R"("projects")");
    const FakeClock clock = FakeClock::steppable(environment.root.path() / "clock");
    std::unique_ptr<Child> run = runs.start(1, "120");
    const auto output = [&] { return runs.output(1); };
    ASSERT_TRUE(eventually([&] { return lastShownTracked(output()) >= 3; }, 90s)) << output();
    const long stepped = lastStatusSecond(output());
    if (gap.step != nullptr) {
        clock.set(gap.step);
    } else {
        // The steady clock goes on while the process stands: the gap is as long on both clocks.
        ASSERT_EQ(::kill(run->pid(), SIGSTOP), 0);
        std::this_thread::sleep_for(std::chrono::seconds(gap.seconds));
        ASSERT_EQ(::kill(run->pid(), SIGCONT), 0);
    }
    // The run reads the offset again within a second, or goes on; a few more lines follow.
    ASSERT_TRUE(eventually([&] { return lastStatusSecond(output()) >= stepped + 4; }, 30s)) << output();
    ASSERT_EQ(::kill(run->pid(), SIGTERM), 0);
    ASSERT_EQ(run->waitExit(60s), 0) << output();
    const std::string text = output();

    const std::string stop = lineWith(text, "\nstopping: tracked ");
    const long tracked = secondsAfter(stop, "stopping: tracked ");
    // The wall clock's time apart from the tracking's figure.
    const long apart = gap.step != nullptr ? gap.seconds : 0;
    if (gap.step != nullptr) {
        const std::string further = " on \"Demo project\" (the wall clock went ";
        EXPECT_EQ(stop.substr(std::string("stopping: tracked ").size() + 8, further.size()), further) << stop;
        EXPECT_NEAR(secondsAfter(stop, further), gap.seconds, 1) << stop;
        const std::string cause = " further meanwhile: the machine asleep or the clock set forward)";
        EXPECT_EQ(stop.substr(stop.size() - std::min(stop.size(), cause.size())), cause) << stop;
    } else {
        EXPECT_EQ(stop.find(" meanwhile)"), std::string::npos) << stop;
        EXPECT_GE(tracked, gap.seconds + 3) << stop;
    }

    const long recorded = secondsAfter(text, "\nrecorded: ");
    const std::string summary = lineWith(text, "\nrecorded: ");
    const long discarded = summary.find("discarded: nothing;") != std::string::npos ? 0
                                                                                    : secondsAfter(summary, "discarded: ");
    EXPECT_EQ(recorded, trackedSeconds(journal(environment.root.path()))) << "what the service received\n" << text;
    // On the wall clock, nothing twice and nothing lost.
    EXPECT_GE(recorded + discarded, tracked + apart - 1) << text;
    EXPECT_LE(recorded + discarded, tracked + apart + 2) << text;
    if (gap.recorded) {
        EXPECT_EQ(discarded, 0) << text;
    } else {
        EXPECT_GE(discarded, gap.seconds - 1) << text;
        EXPECT_NE(summary.find(" (idle time "), std::string::npos) << text;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Gaps, RunHostClockForward,
    ::testing::Values(Gap{"ShorterThanTheIdleTimeout", "300", "+4m", 240, true},
                      Gap{"PastTheIdleTimeout", "300", "+6m", 360, false},
                      Gap{"UnderAMinuteWithoutIdleDetection", "0", "+30s", 30, true},
                      Gap{"AMinuteOrMoreWithoutIdleDetection", "0", "+4m", 240, false},
                      Gap{"TheRunStoppedShorterThanTheIdleTimeout", "300", nullptr, 5, true}),
    [](const ::testing::TestParamInfo<Gap>& info) { return std::string(info.param.name); });

} // namespace
