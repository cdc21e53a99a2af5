#include "tracker/ActivityTracker.h"

#include "FakeTrackingBackend.h"
#include "core/Clock.h"
#include "core/Notifications.h"
#include "model/TrackedActivity.h"
#include "model/TrackingStateData.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <map>
#include <string>

using namespace Kestrion;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;

namespace {

ptime at(const char* text) { return time_from_string(std::string("2026-03-02 ") + text); }

class StateTracker : public ActivityTracker {
public:
    using ActivityTracker::ActivityTracker;
    void select(uint32_t project, uint32_t task, const BreakInfo& running)
    {
        Kestrion::LockGuard state(stateLock);
        activeProject.id = project;
        activeTask.id = task;
        assignBreakInfo(running);
    }
};

class PersistedStateTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::SetNow(at("10:20:00")); }
    void TearDown() override { Clock::Reset(); }

    std::string state(const std::string& key) { return backend.GetState(key, "<absent>"); }

    tracker_testing::FakeTrackingBackend backend;
    WorkScheduler scheduler;
    StateTracker tracker{scheduler};
};

TEST_F(PersistedStateTest, TrackingSinceAndStoppedRoundTrip)
{
    ptime loaded;
    EXPECT_FALSE(tracker.loadTrackingStopped(loaded));
    EXPECT_TRUE(loaded.is_not_a_date_time());

    tracker.saveTrackingSince(Clock::NowSeconds());
    EXPECT_EQ(state("tracking_since"), "2026-03-02T10:20:00Z");
    EXPECT_EQ(state("tracking_stopped"), "");
    EXPECT_EQ(backend.writes, (std::vector<std::string>{"tracking_since", "tracking_stopped"}));

    Clock::Advance(seconds(95));
    tracker.saveTrackingStopped(Clock::NowSeconds());
    EXPECT_EQ(state("tracking_stopped"), "2026-03-02T10:21:35Z");
    ASSERT_TRUE(tracker.loadTrackingStopped(loaded));
    EXPECT_EQ(loaded, at("10:21:35"));

    // A stop keeps its mark through the saves of the trace until its end, which empties both; a start carries none.
    tracker.saveTrackingSince(at("10:21:36"));
    EXPECT_EQ(state("tracking_since"), "2026-03-02T10:21:36Z");
    EXPECT_EQ(state("tracking_stopped"), "2026-03-02T10:21:35Z");
    tracker.saveTrackingSince(ptime());
    EXPECT_EQ(state("tracking_since"), "");
    EXPECT_EQ(state("tracking_stopped"), "2026-03-02T10:21:35Z");
    tracker.saveTrackingEnded(ptime(), TrackingStateData(false, 0, 0, NotificationSource::USER, at("10:21:35")));
    EXPECT_EQ(state("tracking_stopped"), "");
    EXPECT_FALSE(tracker.loadTrackingStopped(loaded));
    tracker.saveTrackingStopped(at("10:22:00"));
    tracker.saveTrackingStarted(at("10:23:00"));
    tracker.saveTrackingSince(at("10:23:10"));
    EXPECT_EQ(state("tracking_stopped"), "");

    tracker.saveTrackingStopped(ptime(boost::posix_time::pos_infin));
    EXPECT_EQ(state("tracking_stopped"), "");
}

TEST_F(PersistedStateTest, UnreadableStopTimeIsNoStop)
{
    for (const char* text : {"", "yesterday", "2026-02-30T10:00:00Z", "2026-03-02T10:20"}) {
        backend.SetState("tracking_stopped", text);
        ptime loaded = at("09:00:00");
        EXPECT_FALSE(tracker.loadTrackingStopped(loaded)) << text;
        EXPECT_TRUE(loaded.is_not_a_date_time()) << text;
    }
}

TEST_F(PersistedStateTest, StartAndEndAreOneSaveEach)
{
    tracker.select(12, 40, BreakInfo());
    tracker.saveTrackingStarted(at("10:19:00"));
    EXPECT_EQ((std::map<std::string, std::string>(backend.state.begin(), backend.state.end())),
              (std::map<std::string, std::string>{{"tracking_since", "2026-03-02T10:19:00Z"},
                                                  {"tracking_stopped", ""},
                                                  {"tracking_taken_over", ""},
                                                  {"idle_spans", ""},
                                                  {"last_project", "12"},
                                                  {"last_task", "40"},
                                                  {"last_break", ""},
                                                  {"last_break_start", ""},
                                                  // The passes the idle spans name, saved with them.
                                                  {"recorded_spans", "-"},
                                                  {"recorded_until", ""},
                                                  {"recorded_passes", "0/-/-"}}));
    ASSERT_EQ(backend.stateSaves.size(), 1u);
    EXPECT_FALSE(backend.stateSaves[0].second);

    tracker.saveTrackingStopped(at("10:20:00"));
    tracker.saveTrackingEnded(ptime(), TrackingStateData(false, 0, 0, NotificationSource::USER, at("10:20:00")));
    ASSERT_EQ(backend.stateSaves.size(), 2u);
    EXPECT_EQ(backend.trackingStates.size(), 1u) << "the end's report goes with it";
    EXPECT_EQ(backend.stateSaves[1].first,
              (TrackingBackend::StateValues{
                  {"tracking_since", ""}, {"tracking_stopped", ""}, {"tracking_taken_over", ""}, {"idle_spans", ""}}));
    EXPECT_TRUE(backend.stateSaves[1].second) << "the end is the tracking's last save";

    BreakInfo lunch;
    lunch.break_id = 7;
    lunch.break_start = at("10:00:00");
    tracker.select(4000000000u, 0, lunch);
    tracker.saveTrackingStarted(at("10:19:00"));
    EXPECT_EQ(state("last_project"), "4000000000");
    EXPECT_EQ(state("last_task"), "0");
    EXPECT_EQ(state("last_break"), "7");
    EXPECT_EQ(state("last_break_start"), "2026-03-02T10:00:00Z");
}

TEST_F(PersistedStateTest, PendingBlocksWithTheRunningBlockCutAtNow)
{
    TrackedActivity done;
    done.project = 12;
    done.start = at("10:08:25");
    done.reading = {600, 300, 200, 500, 0x3000001};
    TrackedActivity running;
    running.project = 12;
    running.start = Clock::NowSeconds() - seconds(95);
    running.reading = {120, 60, 40, 100, 0x3000001};
    running.applications.push_back({"app", "App", "", "", "", "", 120, 0});

    tracker.notifyPendingActivity({done}, running, Clock::NowSeconds());
    ASSERT_EQ(backend.saved.size(), 2u);
    EXPECT_EQ(backend.saved.front().reading.tracked, 600);
    const TrackedActivity& cut = backend.saved.back();
    EXPECT_EQ(cut.start, running.start);
    // 95/120 of 60, 40 and 100, to the nearest second.
    EXPECT_EQ((std::vector<int>{cut.reading.tracked, cut.reading.mouse, cut.reading.keyboard, cut.reading.overall}),
              (std::vector<int>{95, 48, 32, 79}));
    EXPECT_EQ(cut.applications.size(), 1u);

    // The saved blocks read back as they were handed over.
    std::list<TrackedActivity> loaded;
    ASSERT_TRUE(backend.LoadTrackingState(loaded));
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded.back().reading.overall, 79);

    // At the end of a tracking: an empty list and a block that never started replace the saved ones.
    tracker.notifyPendingActivity({}, TrackedActivity(), Clock::NowSeconds());
    EXPECT_TRUE(backend.saved.empty());
    EXPECT_EQ(backend.saves, 2);

    // A running block that starts after now (the clock went back) is saved empty.
    running.start = Clock::NowSeconds() + seconds(30);
    tracker.notifyPendingActivity({}, running, Clock::NowSeconds());
    ASSERT_EQ(backend.saved.size(), 1u);
    EXPECT_EQ(backend.saved.front().reading.tracked, 0);
    EXPECT_EQ(backend.saved.front().reading.overall, 0);
}

} // namespace
