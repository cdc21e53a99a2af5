// A tick held up by the tracking's own work, both loops, without idle detection: a save that the disk holds, or a
// call that waits for a lock held over one, is time in which the agent ran, and so tracked time, however long it
// holds the tick or the start; only the time after the work ended without a tick (a suspend) is announced.
#include "ClockStepFixture.h"

#include <gtest/gtest.h>

using namespace tracker_testing;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using Kestrion::NotificationSource;
using Call = FakeTrackingBackend::Call;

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

INSTANTIATE_TEST_SUITE_P(BothLoops, HeldTicksTest, ::testing::Values(false, true), ClockStepFixture::loopName);

} // namespace
