// A start dated ahead of this clock (a caller's time read before the clock was set back, a resume's stop saved
// ahead of it) begins where this clock has lived it: no second before the clock's reading is recorded, none
// announced, whatever the source, on both loops.
#include "LoopStepper.h"
#include "core/Notification.h"
#include "core/Notifications.h"

#include <atomic>
#include <mutex>
#include <string>

using namespace Kestrion;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using tracker_testing::at;

namespace {

class StartAheadOfTheClockTest : public tracker_testing::TrackerFixture, public ::testing::WithParamInterface<bool> {
protected:
    void TearDown() override
    {
        stepper.release();
        tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        TrackerFixture::TearDown();
    }
    tracker_testing::LoopStepper stepper;
};

TEST_P(StartAheadOfTheClockTest, BeginsAtTheClocksReading)
{
    using S = NotificationSource;
    struct Row {
        S source;
        long ahead; // seconds
    };
    const Row rows[] = {
        {S::USER, 600}, {S::USER, 1}, {S::USER, 7200}, {S::AUTO_START_STOP, 600}, {S::RESUMED, 600},
        {S::IDLE, 600}, {S::SITE, 30},
    };
    stepper.install(true);
    platform.inputAt = [](const ptime&) { return std::make_pair(true, false); };
    std::atomic<long> discarded{0};
    UnsubscribeList subscriptions;
    subscriptions.add(TimeDiscarded.subscribe(
        [&](const time_duration& d, NotificationSource) { discarded += static_cast<long>(d.total_seconds()); }));
    // Each row an hour after the one before, on a tracker and store of its own: the clock only goes forward.
    ptime now = at("10:20:07");
    for (const Row& row : rows) {
        SCOPED_TRACE(to_string(row.source) + " " + std::to_string(row.ahead) + " s ahead");
        now += boost::posix_time::hours(1);
        restartTracker();
        backend.legacyLoop = GetParam();
        discarded = 0;
        {
            std::lock_guard lock(backend.mutex_);
            backend.recorded.clear();
        }
        Clock::SetNow(now);
        stepper.holdAt(now);
        const Project project = website();
        backend.projects.insert(project);
        ASSERT_TRUE(tracker.StartTracking(project, Task(), row.source, now + seconds(row.ahead), ptime()));
        stepper.runTo(now + seconds(120), tracker);
        EXPECT_EQ(tracker.getTrackingStart(), now);
        tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        long recorded = 0;
        ptime first;
        {
            std::lock_guard lock(backend.mutex_);
            for (const auto& block : backend.recorded) {
                recorded += block.reading.tracked;
                if (first.is_special() || block.start < first) first = block.start;
            }
        }
        EXPECT_EQ(recorded, 120);
        EXPECT_EQ(discarded.load(), 0);
        EXPECT_EQ(first, now);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLoops, StartAheadOfTheClockTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LegacyLoop" : "Session");
                         });

} // namespace
