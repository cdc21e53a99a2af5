// The run host's data folder on a disk that holds a save (a FUSE file system of the test's own, over a folder of its
// own): the tracking's own save of its unsent blocks waits for its fsync inside a tick, on a project without idle
// detection. The agent ran all that time, so a minute held is tracked time: the service receives it, and nothing is
// announced as discarded; a stop asked meanwhile ends the tracking where it was asked.
#include "HelperProcess.h"
#include "RunHostSupport.h"
#include "StallingDisk.h"

#include "DemoService.h"
#include "common/Eventually.h"
#include "common/TempDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <ostream>
#include <string>
#include <thread>

namespace fs = boost::filesystem;
using namespace std::chrono_literals;
using system_test::Child;
using system_test::HelperEnvironment;
using testing_support::eventually;
using namespace run_test;

namespace {

// The thread of the tracker's sequence, which runs the ticks.
const char* const kTrackingThread = "work[tracker]";
// Longer than a span without a tick may last before it is taken for a suspend (a minute), on the steady clock as the
// real disk's stall takes it.
constexpr long kHeldSeconds = 62;
// The agent's clocks (its wall and steady clocks and its waits, by libfaketime) run that much faster than the real
// one, so that the minute the disk holds passes in a few real seconds.
constexpr int kRate = 10;

// The loop that tracks: the session, or the older loop of an organisation without "new_tracking_loop".
struct TrackingLoop {
    const char* name;
    const char* features;
};

void PrintTo(const TrackingLoop& loop, std::ostream* out) { *out << loop.name; }

const auto kLoops = ::testing::Values(TrackingLoop{"Session", R"("projects","new_tracking_loop")"},
                                      TrackingLoop{"LegacyLoop", R"("projects")"});

std::string loopName(const ::testing::TestParamInfo<TrackingLoop>& info) { return info.param.name; }

// A run on the held disk over the loop's organisation, without idle detection, the agent's clocks faster; the disk
// lets go of a held save before the run is killed, also where a row fails.
struct HeldDiskRun {
    explicit HeldDiskRun(const TrackingLoop& loop)
    {
        if (disk.mounted()) serveOrganization(demo, R"("screenshot_frequency":"0","idle_timeout":"0")", loop.features);
    }
    ~HeldDiskRun() { disk.release(); }
    std::string output() const { return runs.output(1); }
    // Starts the run and, once it has tracked a few seconds, holds the next sync of the tracker's thread.
    ::testing::AssertionResult startAndHold()
    {
        run = runs.start(1, "400");
        if (!eventually([&] { return lastShownTracked(output()) >= 3; }, 90s))
            return ::testing::AssertionFailure() << "no tracking\n" << output();
        disk.holdNextSyncOf(kTrackingThread);
        // The unsent blocks are saved every ten seconds.
        if (!disk.waitHeld(30s)) return ::testing::AssertionFailure() << "no save held\n" << output();
        return ::testing::AssertionSuccess();
    }

    HelperEnvironment environment;
    StallingDisk disk{environment.root.path() / "backing", environment.root.path() / "held"};
    testing_service::DemoService demo{(environment.root.path() / "service").string(), false};
    const ServiceRuns runs{demo, environment.root.path(), environment.root.path() / "held" / "data"};
    const FakeClock faster = FakeClock::faster(kRate);
    std::unique_ptr<Child> run;
};

class RunHostHeldSave : public ::testing::TestWithParam<TrackingLoop> {};

TEST_P(RunHostHeldSave, AMinuteTheDiskHoldsATicksSaveIsTrackedTime)
{
    if (!FakeClock::unavailable().empty()) GTEST_SKIP() << FakeClock::unavailable();
    HeldDiskRun held(GetParam());
    if (!held.disk.mounted()) GTEST_SKIP() << held.disk.why();
    const auto output = [&] { return held.output(); };
    ASSERT_TRUE(held.startAndHold());
    const long heldAt = lastShownTracked(output());
    std::this_thread::sleep_for(std::chrono::milliseconds(kHeldSeconds * 1000 / kRate));
    held.disk.release();
    // A few seconds of ticks after the held one.
    ASSERT_TRUE(eventually([&] { return lastShownTracked(output()) >= heldAt + kHeldSeconds + 3; }, 60s)) << output();
    ::kill(held.run->pid(), SIGTERM);
    ASSERT_EQ(held.run->waitExit(90s), 0) << output();

    const std::string text = output();
    EXPECT_EQ(text.find("removed from the project"), std::string::npos) << text;
    const std::string summary = lineWith(text, "\nrecorded: ");
    EXPECT_NE(summary.find(" of tracked time, discarded: nothing"), std::string::npos) << text;
    const long recorded = secondsAfter(text, "\nrecorded: ");
    EXPECT_EQ(recorded, trackedSeconds(journal(held.environment.root.path()))) << "the service received it\n" << text;
    const long tracked = secondsAfter(text, "\nstopping: tracked ");
    EXPECT_GE(recorded, tracked - 1) << text;
    EXPECT_LE(recorded, tracked + 1) << text;
    EXPECT_GE(recorded, heldAt + kHeldSeconds) << text;
}

INSTANTIATE_TEST_SUITE_P(Loops, RunHostHeldSave, kLoops, loopName);

class RunHostHeldStop : public ::testing::TestWithParam<TrackingLoop> {};

// Seconds the disk holds a tick's save after the stop was asked: fewer than a span without a tick may last, so
// nothing is announced, and every one of them past the stop would be time that was never tracked.
constexpr long kHeldAfterStop = 20;

// A stop asked (Ctrl-C, as a signal) while the disk holds a tick's save: the stop waits for that tick, and the
// tracking ends where it was asked, as the run's "stopping" line counts it, not where the disk let the stop through.
TEST_P(RunHostHeldStop, AStopAskedWhileTheDiskHoldsATicksSaveEndsWhereItWasAsked)
{
    if (!FakeClock::unavailable().empty()) GTEST_SKIP() << FakeClock::unavailable();
    HeldDiskRun held(GetParam());
    if (!held.disk.mounted()) GTEST_SKIP() << held.disk.why();
    const auto output = [&] { return held.output(); };
    ASSERT_TRUE(held.startAndHold());
    ASSERT_EQ(::kill(held.run->pid(), SIGINT), 0);
    ASSERT_TRUE(eventually([&] { return output().find("\nstopping: tracked ") != std::string::npos; }, 30s))
        << output();
    std::this_thread::sleep_for(std::chrono::milliseconds(kHeldAfterStop * 1000 / kRate));
    held.disk.release();
    ASSERT_EQ(held.run->waitExit(90s), 0) << output();

    const std::string text = output();
    const long tracked = secondsAfter(text, "\nstopping: tracked ");
    const long recorded = secondsAfter(text, "\nrecorded: ");
    EXPECT_GE(recorded, tracked - 1) << text;
    EXPECT_LE(recorded, tracked + 1) << text;
    EXPECT_NE(lineWith(text, "\nrecorded: ").find(" of tracked time, discarded: nothing"), std::string::npos) << text;
    EXPECT_EQ(recorded, trackedSeconds(journal(held.environment.root.path()))) << "the service received it\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Loops, RunHostHeldStop, kLoops, loopName);

} // namespace
