// The slave loop that mirrors another client's tracking, on its real "Tracking" work item and the fake clock.
#include "LoopStepper.h"
#include "TrackerFixture.h"
#include "common/LogCapture.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "model/RemoteTrackingTimes.h"

#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

using namespace Kestrion;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using testing_support::LogCapture;
using tracker_testing::at;

namespace {

class SlaveLoopTest : public tracker_testing::TrackerFixture {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        stepper.install();
        backend.projects.insert(website());
    }
    void TearDown() override
    {
        stepper.release();
        tracker.StopTracking(NotificationSource::SLAVE, Clock::NowSeconds());
        TrackerFixture::TearDown();
    }
    // The other client tracks since `start` and has reported up to `recordedUntil`.
    void mirror(const ptime& start, const ptime& recordedUntil)
    {
        stepper.holdAt(Clock::Now()); // the tracking takes no second before the test lets it
        ASSERT_TRUE(tracker.StartTracking(website(), Task(), NotificationSource::SLAVE, start, recordedUntil));
    }
    // (start, tracked seconds) of each block applied as recorded then accepted; fails on any other pattern.
    std::vector<std::pair<ptime, int>> appliedPairs()
    {
        std::lock_guard lock(backend.mutex_);
        std::vector<std::pair<ptime, int>> blocks;
        EXPECT_EQ(backend.applied.size() % 2, 0u);
        for (std::size_t i = 0; i + 1 < backend.applied.size(); i += 2) {
            const auto& [recorded, first] = backend.applied[i];
            const auto& [accepted, second] = backend.applied[i + 1];
            EXPECT_EQ(first, OperationStatus::Recorded);
            EXPECT_EQ(second, OperationStatus::Accepted);
            EXPECT_EQ(recorded.start, accepted.start);
            EXPECT_EQ(recorded.project_id, 7u);
            EXPECT_EQ(recorded.reading.mouse + recorded.reading.keyboard + recorded.reading.overall, 0);
            blocks.emplace_back(recorded.start, recorded.reading.tracked);
        }
        return blocks;
    }

    tracker_testing::LoopStepper stepper;
};

TEST_F(SlaveLoopTest, TheOtherClientsTimeSinceItsLastUpdateIsAppliedAtTheStop)
{
    LogCapture log(Log::AUDIT);
    mirror(at("10:00:00"), at("10:01:45"));
    ASSERT_TRUE(stepper.runUntil(at("10:03:20"), tracker));
    EXPECT_TRUE(LogCapture::has("(START_SLAVE) Tracking Started: [Website:0] by [SLAVE]"));
    // Since the last update the local totals count the other client's time.
    EXPECT_EQ(tracker.currentSessionDuration(Clock::NowSeconds()), seconds(95));

    // The user can neither stop nor start here while the other client tracks.
    std::vector<std::string> told;
    auto unsubscribe = TrackingNotAllowedOnSlave.subscribe([&](const std::string& text) { told.push_back(text); });
    EXPECT_FALSE(tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds()));
    unsubscribe();
    EXPECT_EQ(told.size(), 1u);
    EXPECT_FALSE(tracker.StartTracking(website(), Task(), NotificationSource::USER, ptime(), ptime()));
    EXPECT_TRUE(tracker.isTracking());

    EXPECT_TRUE(tracker.StopTracking(NotificationSource::SLAVE, Clock::NowSeconds()));
    EXPECT_EQ(appliedPairs(), (std::vector<std::pair<ptime, int>>{{at("10:01:45"), 95}}));
    EXPECT_TRUE(LogCapture::has("(STOP_SLAVE) Tracking Stopped: [Website:0] by [SLAVE]"));
    EXPECT_TRUE(backend.recorded.empty());
    EXPECT_TRUE(backend.trackingStates.empty());
    EXPECT_TRUE(backend.analytics.empty());
}

TEST_F(SlaveLoopTest, TheFinalBlockStartsAtTheLastCountedMoment)
{
    struct Case {
        const char* name;
        ptime start;
        ptime recordedUntil;
        ptime counted; // the saved end of the time counted here, as a restart finds it
        std::vector<std::pair<ptime, int>> applied;
    };
    const Case cases[] = {
        {"no update yet", at("10:00:00"), ptime(), ptime(), {{at("10:00:00"), 200}}},
        {"an update before the start", at("10:00:00"), at("09:59:00"), ptime(), {{at("10:00:00"), 200}}},
        {"updated in the stop's second", at("10:00:00"), at("10:03:20"), ptime(), {}},
        {"counted past the update before a restart", at("10:00:00"), at("10:01:00"), at("10:02:00"),
         {{at("10:02:00"), 80}}},
        {"a saved end ahead of now is not believed", at("10:00:00"), ptime(), at("10:30:00"), {{at("10:00:00"), 200}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case an hour after the last: a mirror never counts again what an earlier one counted.
        const boost::posix_time::time_duration later = boost::posix_time::hours(&c - cases);
        Clock::SetNow(at("10:03:20") + later);
        {
            std::lock_guard lock(backend.mutex_);
            backend.applied.clear();
        }
        backend.SetState(CountedUntilStateKey,
                         c.counted.is_special() ? "" : Utility::FormatRFC3339(c.counted + later, true));
        mirror(c.start + later, c.recordedUntil.is_special() ? c.recordedUntil : c.recordedUntil + later);
        ASSERT_TRUE(stepper.runUntil(at("10:03:20") + later, tracker));
        EXPECT_TRUE(tracker.StopTracking(NotificationSource::SLAVE, Clock::NowSeconds()));
        std::vector<std::pair<ptime, int>> applied = c.applied;
        for (auto& block : applied) block.first += later;
        EXPECT_EQ(appliedPairs(), applied);
    }
}

// A client that has not reported for 20 hours (it died while tracking) no longer tracks: its mirror ends at its
// first second and counts one report interval past the last report, not the whole silence.
TEST_F(SlaveLoopTest, TheMirrorOfASilentClientEndsAtOnceWithOneIntervalPastItsLastReport)
{
    LogCapture log(Log::AUDIT);
    const ptime dayBefore = at("10:03:20") - boost::posix_time::hours(20);
    mirror(dayBefore, dayBefore);
    EXPECT_FALSE(stepper.runUntil(at("10:03:22"), tracker));
    EXPECT_EQ(appliedPairs(), (std::vector<std::pair<ptime, int>>{{dayBefore, 600}}));
    EXPECT_TRUE(LogCapture::has("(STOP_SLAVE) Tracking Stopped: [Website:0] by [SLAVE]"));
}

TEST_F(SlaveLoopTest, AnExhaustedLimitStopsWithinASecondWithAFinalBlock)
{
    LogCapture log(Log::AUDIT);
    LimitInfo limits;
    limits.dailyPeriod.period_id = "day";
    limits.dailyPeriod.allowed = seconds(3600);
    limits.dailyPeriod.used = seconds(3500); // 100 s left; 95 of them already tracked by the other client
    backend.limits = limits;
    mirror(at("10:00:00"), at("10:01:45"));
    EXPECT_FALSE(stepper.runUntil(at("10:04:00"), tracker));
    EXPECT_TRUE(LogCapture::has("(STOP_SLAVE) Tracking Stopped: [Website:0] by [LIMIT]"));
    EXPECT_EQ(appliedPairs(), (std::vector<std::pair<ptime, int>>{{at("10:01:45"), 100}}));
}

TEST_F(SlaveLoopTest, AnExceptionEndsTheLoopWithoutAStop)
{
    LogCapture log(Log::DEBUG);
    int stops = 0;
    auto stopped = TrackingStateChanged.subscribe(
        [&](bool tracking, const Project&, const Task&, const LimitInfo&, const BreakInfo&, NotificationSource) {
            stops += tracking ? 0 : 1;
        });
    auto failing = TrackingUpdated.subscribe(
        [&](const Project&, const Task&, const LimitInfo&, const BreakInfo&, unsigned int features) {
            EXPECT_EQ(features, 0u);
            if (Clock::NowSeconds() == at("10:03:25")) throw std::runtime_error("scripted failure");
        });
    stops = 0; // a remembered stop of an earlier tracking may have been delivered on subscribing
    mirror(at("10:00:00"), ptime());
    EXPECT_FALSE(stepper.runUntil(at("10:04:00"), tracker));
    failing();
    stopped();
    EXPECT_EQ(LogCapture::count("Exception occurred, ignoring : type: std::runtime_error what: scripted failure"), 1);
    EXPECT_TRUE(LogCapture::has("Tracking Thread Exit"));
    EXPECT_EQ(LogCapture::count("(STOP_SLAVE) "), 0);
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(appliedPairs().empty());
}

} // namespace
