// A tick held up by the tracking's own work, both loops, without idle detection: a save that the disk holds, or a
// call that waits for a lock held over one, is time in which the agent ran, and so tracked time, however long it
// holds the tick or the start; only the time after the work ended without a tick (a suspend) is announced.
#include "ClockStepFixture.h"
#include "RuleTestSupport.h"
#include "common/Eventually.h"
#include "settings/Preferences.h"
#include "tracker/TrackingLoopSupport.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

using namespace tracker_testing;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using Kestrion::NotificationSource;
using Call = FakeTrackingBackend::Call;
using namespace std::chrono_literals;

namespace {

class HeldTicksTest : public ClockStepFixture {
protected:
    void SetUp() override { setUpSteps(false); } // the loop moves the clock
};

// Tracked from 16:00 to 16:15 with input; the first call of the kind at or after `from` holds its tick (or the start)
// for a minute and ten seconds.
TEST_P(HeldTicksTest, ATickHeldByItsOwnWorkIsTrackedTime)
{
    struct Row {
        const char* name;
        Call call;
        const char* from;
    };
    const Row rows[] = {
        {"the unsent blocks' save, inside a tick", Call::TraceSave, "16:05:00"},
        {"a lookup under the backend's lock, inside a tick", Call::Lookup, "16:05:00"},
        {"the slot's block recorded under the store's lock", Call::Record, "16:05:00"},
        {"the trace's keys saved, inside a tick", Call::StateSave, "16:05:00"},
        {"the start's save of the trace", Call::StateSave, "16:00:00"},
        {"the first tick's save of the unsent blocks", Call::TraceSave, "16:00:00"},
        {"a lookup at the start's first tick", Call::Lookup, "16:00:00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshRow();
        const ptime start = at("16:00:00"), stop = at("16:15:00");
        stepper.holdAt(start);
        Kestrion::Clock::SetNow(start);
        backend.holdNext(row.call, at(row.from), seconds(70));
        ASSERT_TRUE(tracker.StartTracking(website(), Kestrion::Task(), NotificationSource::USER, ptime(), ptime()));
        ASSERT_TRUE(stepper.runUntil(stop, tracker));
        ASSERT_TRUE(tracker.StopTracking(NotificationSource::USER, stop));
        EXPECT_TRUE(backend.holdTaken()) << "the row holds nothing";
        EXPECT_EQ(recordedSeconds(), 900);
        EXPECT_EQ(discardedSeconds(), 0);
    }
}

// A held tick and, later, a suspend of an hour: the hold is tracked time, the suspend is announced.
TEST_P(HeldTicksTest, AHeldTickIsNoSuspendAndASuspendAfterItIsAnnounced)
{
    struct Row {
        const char* name;
        time_duration hold;
        const char* suspendAt; // the machine sleeps an hour after the tick there
    };
    const Row rows[] = {
        {"held a minute and ten seconds", seconds(70), "16:15:00"},
        // Across slots: their blocks are closed whole.
        {"held three hours", hours(3), "19:15:00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshRow();
        const ptime start = at("16:00:00");
        stepper.holdAt(start);
        Kestrion::Clock::SetNow(start);
        backend.holdNext(Call::TraceSave, at("16:05:00"), row.hold);
        ASSERT_TRUE(tracker.StartTracking(website(), Kestrion::Task(), NotificationSource::USER, ptime(), ptime()));
        ASSERT_TRUE(stepper.runUntil(at(row.suspendAt), tracker));
        const ptime suspended = Kestrion::Clock::NowSeconds(); // the latest tick
        Kestrion::Clock::SetNow(suspended + hours(1));
        const ptime stop = suspended + hours(1) + minutes(10);
        ASSERT_TRUE(stepper.runUntil(stop, tracker));
        ASSERT_TRUE(tracker.StopTracking(NotificationSource::USER, stop));
        EXPECT_TRUE(backend.holdTaken());
        EXPECT_EQ(recordedSeconds(), (suspended - start).total_seconds() + 600);
        EXPECT_EQ(discardedSeconds(), 3600);
    }
}

// The machine suspended while a tick's own call was out (the lid closed during a save): the steady clock did not
// run, so the time is no work of the tick, and is announced as a suspend between two ticks is.
TEST_P(HeldTicksTest, ASuspendInsideATicksOwnWorkIsNoWork)
{
    struct Row {
        const char* name;
        Call call;
    };
    const Row rows[] = {
        {"inside the unsent blocks' save", Call::TraceSave},
        {"inside a lookup under the backend's lock", Call::Lookup},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshRow();
        const ptime start = at("16:00:00"), stop = at("17:15:00");
        stepper.holdAt(start);
        Kestrion::Clock::SetNow(start);
        backend.holdNext(row.call, at("16:05:00"), hours(1), true);
        ASSERT_TRUE(tracker.StartTracking(website(), Kestrion::Task(), NotificationSource::USER, ptime(), ptime()));
        ASSERT_TRUE(stepper.runUntil(stop, tracker));
        ASSERT_TRUE(tracker.StopTracking(NotificationSource::USER, stop));
        EXPECT_TRUE(backend.holdTaken());
        // The next tick comes at the wake, 17:05:00: tracked up to the held tick and from the second before it, as
        // after any span without a tick.
        EXPECT_EQ(recordedSeconds(), 300 + 601);
        EXPECT_EQ(discardedSeconds(), 3599);
    }
}

// A tick held by its own work that then ends the tracking: the end comes where the held work ended, so the held
// seconds are work, or, past a limit's cut, the shift's end or where a break is abandoned, announced with the cut's
// reason. Tracked from 16:00:00 to the end; a lookup of the tick at `heldAt` holds it 70 s.
TEST_P(HeldTicksTest, ATickThatEndsTheTrackingAfterItsHeldWorkKeepsTheHeldSeconds)
{
    using Kestrion::Preferences::ConsentInput;
    const auto limitLeft = [this](long left) {
        std::lock_guard lock(backend.mutex_);
        backend.limits.dailyPeriod.period_id = "day";
        backend.limits.dailyPeriod.allowed = seconds(7200);
        backend.limits.dailyPeriod.used = seconds(7200 - left);
    };
    const auto shiftEndsAt = [this](const char* end) {
        platform.supported |= Kestrion::Platform::FEATURE_AUTO_START_STOP;
        backend.autoStartStop = shiftRule(3, {{"15:00:00", end}});
    };
    const auto takeBreak = [this] {
        Kestrion::BreakPolicy pause;
        pause.break_id = 5;
        pause.break_project_id = 70;
        pause.organization_id = 3;
        pause.name = "Lunch";
        pause.paid = true;
        pause.duration = hours(1);
        backend.breakPolicies[5] = pause;
        ASSERT_TRUE(tracker.StartBreak(pause, at("16:00:00")));
    };
    struct Row {
        const char* name;
        std::function<void()> before, during; // before the start; while the tick is held
        const char* heldAt;
        long recorded, announced;
        bool onBreak = false;
    };
    const Row rows[] = {
        {"a limit reached at the held tick", [&] { limitLeft(300); }, [] {}, "16:05:00", 300, 70},
        {"a limit that runs out while the tick is held", [&] { limitLeft(330); }, [] {}, "16:05:00", 330, 40},
        {"a limit lowered while the tick at a slot's end is held", [&] { limitLeft(3600); },
         [&] { limitLeft(300); }, "16:10:00", 300, 370},
        {"the input consent withdrawn while the tick is held", [] {}, [] { ConsentInput.Set(false); }, "16:05:00",
         370, 0},
        {"the shift's end at the held tick", [&] { shiftEndsAt("16:05:00"); }, [] {}, "16:05:00", 300, 70},
        {"the shift's end at the held tick of a slot's end", [&] { shiftEndsAt("16:10:00"); }, [] {}, "16:10:00",
         600, 70},
        // Abandoned two hours after it began, at the first tick past 18:00:00.
        {"a break abandoned at the held tick", [] {}, [] {}, "18:00:01", 7200, 71, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshRow();
        {
            std::lock_guard lock(backend.mutex_);
            backend.limits = Kestrion::LimitInfo();
        }
        backend.autoStartStop = Kestrion::AutoStartStopState();
        ConsentInput.Set(true);
        row.before();
        const ptime start = at("16:00:00");
        stepper.holdAt(start);
        Kestrion::Clock::SetNow(start);
        ptime ended;
        auto unsubscribe = Kestrion::TrackingStateChanged.subscribe(
            [&](bool tracking, const Kestrion::Project&, const Kestrion::Task&, const Kestrion::LimitInfo&,
                const Kestrion::BreakInfo&, NotificationSource) {
                if (!tracking) ended = Kestrion::Clock::NowSeconds();
            });
        backend.holdNext(Call::Lookup, at(row.heldAt), seconds(70), false, row.during);
        ASSERT_TRUE(tracker.StartTracking(website(), Kestrion::Task(), NotificationSource::USER, ptime(), ptime()));
        if (row.onBreak) takeBreak();
        ended = ptime(); // the break's start ends the work's tracking
        EXPECT_FALSE(stepper.runUntil(at(row.heldAt) + minutes(10), tracker)) << "the tick ends the tracking";
        unsubscribe();
        EXPECT_TRUE(backend.holdTaken());
        ASSERT_FALSE(ended.is_special());
        EXPECT_EQ((ended - start).total_seconds(), (at(row.heldAt) - start).total_seconds() + 70);
        EXPECT_EQ(recordedSeconds(), row.recorded);
        EXPECT_EQ(discardedSeconds(), row.announced);
    }
    ConsentInput.Set(true);
}

// The stops asked of a tracker from elsewhere.
struct StopsAsked : Kestrion::ActivityTracker {
    static unsigned of(Kestrion::ActivityTracker& tracker) { return (tracker.*(&StopsAsked::stopsAsked)).load(); }
};

// A stop whose own work the disk holds (its save of the trace), or that waits behind a tick the disk holds: the
// tracking ends where the stop was asked, as the trace says, not where its work or the tick's let it end. Tracked
// from 16:00:00 with input.
TEST_P(HeldTicksTest, AStopEndsTheTrackingWhereItWasAsked)
{
    struct Row {
        const char* name;
        Call call;
        const char* heldAt;
        long held;       // seconds in all
        long heldBefore; // of them, those the held tick's work ran before the stop was asked from another thread
    };
    const Row rows[] = {
        {"the stop's own save of the trace held 30 s", Call::StateSave, "16:15:00", 30, 0},
        {"the stop's own save of the trace held 70 s", Call::StateSave, "16:15:00", 70, 0},
        {"a tick's save of the unsent blocks held 70 s, the stop asked 20 s into it", Call::TraceSave, "16:14:40",
         70, 20},
        {"a lookup of the tick held 70 s, the stop asked 20 s into it", Call::Lookup, "16:14:40", 70, 20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        freshRow();
        const ptime start = at("16:00:00");
        stepper.holdAt(start);
        Kestrion::Clock::SetNow(start);
        ptime asked = at("16:15:00");
        std::thread stopper;
        std::atomic<bool> stopped{false};
        std::function<void()> during;
        if (row.heldBefore > 0) {
            // The hold's first part has passed when the stop is asked; the rest passes while the stop waits.
            during = [&] {
                const unsigned before = StopsAsked::of(tracker);
                asked = Kestrion::Clock::Now();
                stopper = std::thread([&] {
                    EXPECT_TRUE(tracker.StopTracking(NotificationSource::USER, asked));
                    stopped = true;
                });
                EXPECT_TRUE(testing_support::eventually([&] { return StopsAsked::of(tracker) > before; }, 30s));
                Kestrion::Clock::Advance(seconds(row.held - row.heldBefore));
            };
        }
        backend.holdNext(row.call, at(row.heldAt), seconds(row.heldBefore > 0 ? row.heldBefore : row.held), false,
                         during);
        ASSERT_TRUE(tracker.StartTracking(website(), Kestrion::Task(), NotificationSource::USER, ptime(), ptime()));
        if (row.heldBefore > 0) {
            stepper.runUntil(at("16:20:00"), tracker); // ends with the stop
            EXPECT_TRUE(testing_support::eventually([&] { return stopped.load(); }, 30s));
            if (stopper.joinable()) stopper.join();
        } else {
            ASSERT_TRUE(stepper.runUntil(asked, tracker));
            ASSERT_TRUE(tracker.StopTracking(NotificationSource::USER, asked));
        }
        EXPECT_TRUE(backend.holdTaken()) << "the row holds nothing";
        EXPECT_EQ(recordedSeconds(), (Kestrion::loops::wholeSecond(asked) - start).total_seconds());
        EXPECT_EQ(discardedSeconds(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(BothLoops, HeldTicksTest, ::testing::Values(false, true), ClockStepFixture::loopName);

} // namespace
