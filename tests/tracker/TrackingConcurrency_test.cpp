// Starts, stops, suspends, selections, breaks and restarts of tracking from several threads at once, in rounds,
// on the real scheduler and the fake clock, for both loops.
#include "TrackerFixture.h"
#include "common/Eventually.h"
#include "common/TrackingRounds.h"
#include "common/Watchdog.h"
#include "model/BreakPolicy.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Kestrion;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

namespace {

enum class Op { Start, Stop, Suspend, Select, Break, Restart };

struct Case {
    const char* name;
    std::vector<Op> threads; // one thread per entry, each doing its operation once per round
};

class TrackingConcurrencyTest : public tracker_testing::TrackerFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        backend.legacyLoop = GetParam();
        backend.projects.insert(website(7));
        backend.projects.insert(website(8));
        pause.break_id = 5;
        pause.break_project_id = 70;
        pause.organization_id = 3;
        pause.name = "Lunch";
        pause.paid = true;
        pause.duration = boost::posix_time::minutes(15);
        backend.breakPolicies[5] = pause;
        // Each sleep of a loop passes a little real time and moves the fake clock by its length.
        Clock::SetSleepHook([](const boost::posix_time::time_duration& d) {
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            Clock::Advance(d);
        });
    }

    void run(Op op, int round)
    {
        const ptime now = Clock::NowSeconds();
        switch (op) {
        case Op::Start:
            tracker.StartTracking(website(round % 2 == 0 ? 7 : 8), Task(), NotificationSource::USER, ptime(), ptime());
            break;
        case Op::Stop: tracker.StopTracking(NotificationSource::USER, now); break;
        case Op::Suspend: tracker.StopTracking(NotificationSource::RESUME_LATER, now); break;
        case Op::Select: tracker.setActiveProject(website(8), LimitInfo(), Task(), false); break;
        case Op::Break: tracker.StartBreak(pause, now); break;
        case Op::Restart: tracker.RestartTracking(now); break;
        }
    }

    BreakPolicy pause;
};

TEST_P(TrackingConcurrencyTest, OneTrackingAtATimeEachAnnouncedAndStoppedOnceWithoutOverlappingBlocks)
{
    const Case cases[] = {
        {"two starters", {Op::Start, Op::Start}},
        {"a starter against stop, suspend and select", {Op::Start, Op::Stop, Op::Suspend, Op::Select}},
        {"a starter against break, restart and stop", {Op::Start, Op::Break, Op::Restart, Op::Stop}},
    };
    constexpr int rounds = 100;
    testing_support::Watchdog watchdog("the concurrent starts and stops", std::chrono::seconds(240));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard lock(backend.mutex_);
            backend.recorded.clear();
            backend.trackingStates.clear();
        }
        testing_support::TrackingAnnouncements announced;
        std::vector<std::function<void(int)>> operations;
        for (const Op op : c.threads) operations.emplace_back([this, op](int round) { run(op, round); });
        testing_support::runInRounds(operations, rounds);
        EXPECT_TRUE(tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds()));
        EXPECT_FALSE(tracker.isTracking());
        // Nothing keeps running once the last stop has returned (the end-of-slot items end by themselves) but
        // the tracker's own sequence, which waits for its next task.
        EXPECT_TRUE(testing_support::eventually([&] { return scheduler.activeCount() == 1; }));
        announced.stop();
        announced.expectOneAtATime();

        std::lock_guard lock(backend.mutex_);
        // The reports alternate: started, stopped, started, ...
        for (std::size_t i = 0; i < backend.trackingStates.size(); ++i)
            EXPECT_EQ(backend.trackingStates[i].tracking, i % 2 == 0) << "report " << i;
        EXPECT_EQ(backend.trackingStates.size() % 2, 0u);
        std::vector<TrackedActivity> blocks = backend.recorded;
        std::sort(blocks.begin(), blocks.end(),
                  [](const TrackedActivity& a, const TrackedActivity& b) { return a.start < b.start; });
        for (std::size_t i = 1; i < blocks.size(); ++i)
            EXPECT_LE(blocks[i - 1].start + seconds(blocks[i - 1].reading.tracked), blocks[i].start)
                << "block " << i - 1 << " overlaps the next";
    }
}

INSTANTIATE_TEST_SUITE_P(BothLoops, TrackingConcurrencyTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LegacyLoop" : "Session");
                         });

} // namespace
