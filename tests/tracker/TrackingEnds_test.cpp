// Every end of a tracking on a disk that refuses the state's saves is carried out whole: the host is told once, the
// stopped state is queued for the service with the end's reason before the end's last save, which carries it over
// the reserve, the audit line is written, and a later stop finds the tracking ended.
#include "TrackerFixture.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "model/TrackingStateData.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace Kestrion;
using boost::posix_time::ptime;
using testing_support::eventually;
using testing_support::LogCapture;

namespace {

class TrackingEndsTest : public tracker_testing::TrackerFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        backend.legacyLoop = GetParam();
        Clock::SetSleepHook([](const boost::posix_time::time_duration& d) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Clock::Advance(d);
        });
    }
    void TearDown() override
    {
        backend.diskFull = false;
        tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        Preferences::ConsentInput.Set(true);
        TrackerFixture::TearDown();
    }
};

struct EndCase {
    const char* name;
    std::function<void(ActivityTracker&)> end; // ends the running tracking
    NotificationSource reason;
};

TEST_P(TrackingEndsTest, OnAFullDiskEachEndIsAnnouncedOnceQueuedAndAudited)
{
    const EndCase cases[] = {
        {"a user's stop",
         [](ActivityTracker& t) { EXPECT_TRUE(t.StopTracking(NotificationSource::USER, Clock::NowSeconds())); },
         NotificationSource::USER},
        {"a tick's end (the input consent withdrawn)",
         [](ActivityTracker& t) {
             Preferences::ConsentInput.Set(false);
             ASSERT_TRUE(eventually([&] { return !t.isTracking(); }, std::chrono::seconds(10)));
         },
         NotificationSource::PROJECT_CONFIGURATION_INPUT},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(Log::AUDIT);
        std::atomic<int> ends{0};
        auto unsubscribe = TrackingStateChanged.subscribe(
            [&](bool tracking, const Project&, const Task&, const LimitInfo&, const BreakInfo&, NotificationSource) {
                if (!tracking) ++ends;
            });
        ends = 0; // the notification replays its last value to a new subscriber
        backend.trackingStates.clear();
        backend.trackingStatesOnDisk.clear();
        backend.trackingStatesInMemory.clear();
        ASSERT_TRUE(tracker.StartTracking(website(), Task(), NotificationSource::USER, ptime(), ptime()));
        // The start's trace is saved, which gives the reserve back, before the disk fills (the older loop saves it
        // from its own thread).
        ASSERT_TRUE(eventually(
            [&] {
                std::lock_guard lock(backend.mutex_);
                return backend.reserveKept;
            },
            std::chrono::seconds(10)));
        backend.diskFull = true;
        c.end(tracker);
        EXPECT_FALSE(tracker.isTracking());
        EXPECT_EQ(ends.load(), 1);
        ASSERT_FALSE(backend.trackingStates.empty());
        EXPECT_FALSE(backend.trackingStates.back().tracking);
        EXPECT_EQ(backend.trackingStates.back().source, c.reason);
        // Each loop writes its own audit line of the stop.
        const std::string audit = GetParam() ? "(STOP) " : "(STOP_TRACKING) ";
        EXPECT_TRUE(log.has(audit + "Tracking Stopped: [Website:0] by [" + to_string(c.reason) + "]"));
        EXPECT_EQ(backend.state["tracking_since"], "") << "the end is kept for a later save";
        // The end's last save goes over the reserve and takes the stopped state with it: a kill loses neither.
        ASSERT_FALSE(backend.trackingStatesOnDisk.empty());
        EXPECT_FALSE(backend.trackingStatesOnDisk.back().tracking) << "the stop's report is on disk";
        EXPECT_TRUE(backend.trackingStatesInMemory.empty());
        // A later stop finds the tracking ended and announces nothing more.
        EXPECT_TRUE(tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds()));
        EXPECT_EQ(ends.load(), 1);
        unsubscribe();
        backend.diskFull = false;
        Preferences::ConsentInput.Set(true);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLoops, TrackingEndsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LegacyLoop" : "Session");
                         });

} // namespace
