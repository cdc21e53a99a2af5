// Tasks on one sequence: in posting order, delayed ones at their time on the system clock, results waited for
// from elsewhere with a bound, never from the sequence itself, and a shut from anywhere.
#include "platform/Sequence.h"

#include "core/Clock.h"

#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/Watchdog.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Kestrion::Sequence;
namespace Clock = Kestrion::Clock;
namespace pt = boost::posix_time;

namespace {

TEST(Sequence, RunsTasksInTheirOrderAndATaskPostedByATaskAfterThoseBefore)
{
    WorkScheduler scheduler;
    Sequence sequence(scheduler, "test");
    std::vector<int> order; // written on the sequence only
    // Held until all three are queued, so that the one task 0 posts comes after them whatever the cores.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(sequence.post([released] { released.wait(); }));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(sequence.post([&, i] {
            order.push_back(i);
            if (i == 0) sequence.post([&] { order.push_back(10); }); // behind 1 and 2
        }));
    release.set_value();
    ASSERT_TRUE(sequence.drain(10s)); // queued before the task that 0 posts
    EXPECT_EQ(sequence.call([&] { return order; }, 10s).value, (std::vector<int>{0, 1, 2, 10}));
    EXPECT_EQ(sequence.call([&] { return sequence.onSequence(); }, 10s).value, std::optional<bool>(true));
    EXPECT_FALSE(sequence.onSequence());
}

class SequenceOnAFixedClock : public ::testing::Test {
protected:
    void SetUp() override { Clock::SetNow(pt::time_from_string("2026-03-02 10:00:00")); }
    void TearDown() override { Clock::Reset(); }
};

TEST_F(SequenceOnAFixedClock, RunsDelayedTasksAtTheirTimeInTheirOrderUnlessWithdrawn)
{
    WorkScheduler scheduler;
    Sequence sequence(scheduler, "test");
    const pt::ptime start = Clock::Now();
    std::vector<std::pair<int, pt::ptime>> ran;
    std::promise<void> last;
    const auto task = [&](int id) { return [&, id] { ran.emplace_back(id, Clock::Now()); }; };
    // The loop is held until the withdrawal: a sleep of the fixed clock moves it at once, so a task due in a
    // second could run before this thread withdraws it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(sequence.post([released] { released.wait(); }));
    sequence.postAt(task(2), start + pt::seconds(2));
    const Sequence::TaskId withdrawn = sequence.postAt(task(9), start + pt::seconds(1));
    sequence.postAt(task(1), start + pt::seconds(1));
    sequence.postAt([&] { last.set_value(); }, start + pt::seconds(3));
    EXPECT_TRUE(sequence.cancel(withdrawn));
    EXPECT_FALSE(sequence.cancel(withdrawn));
    release.set_value();
    ASSERT_EQ(last.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(sequence.drain(10s));
    ASSERT_EQ(ran.size(), 2u);
    EXPECT_EQ(ran[0], std::make_pair(1, start + pt::seconds(1)));
    EXPECT_EQ(ran[1], std::make_pair(2, start + pt::seconds(2)));
}

TEST_F(SequenceOnAFixedClock, AClockSetBackDuringAWaitDoesNotLengthenIt)
{
    std::mutex mutex;
    std::vector<pt::time_duration> waits;
    Clock::SetSleepHook([&](const pt::time_duration& d) {
        std::lock_guard lock(mutex);
        waits.push_back(d);
        if (waits.size() == 1)
            Clock::SetNow(Clock::Now() - pt::hours(1)); // the wait ends after its second with the clock an hour back
        else
            Clock::Advance(d);
    });
    {
        WorkScheduler scheduler;
        Sequence sequence(scheduler, "test");
        std::promise<pt::ptime> ran, later;
        const pt::ptime posted = Clock::Now();
        sequence.postAt([&] { ran.set_value(Clock::Now()); }, posted + pt::seconds(1));
        sequence.postAt([&] { later.set_value(Clock::Now()); }, posted + pt::seconds(3));
        std::future<pt::ptime> when = ran.get_future(), laterWhen = later.get_future();
        ASSERT_EQ(laterWhen.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(when.get(), posted - pt::hours(1)) << "its second is over: it does not wait again from the clock";
        EXPECT_EQ(laterWhen.get(), posted - pt::hours(1) + pt::seconds(2));
    }
    Clock::SetSleepHook(nullptr);
    std::lock_guard lock(mutex);
    EXPECT_EQ(waits, (std::vector<pt::time_duration>{pt::seconds(1), pt::seconds(2)}));
}

// A test's sleep hook that lets real time pass and holds the fixed clock still: every wait runs its time, and the
// clock reads as when it began, which is no step back: the task waits for the clock to reach its time.
TEST_F(SequenceOnAFixedClock, AWaitThatRanItsTimeOnAClockHeldStillLeavesItsTaskWaiting)
{
    std::atomic<int> waits{0};
    Clock::SetSleepHook([&](const pt::time_duration&) {
        ++waits;
        boost::this_thread::sleep_for(boost::chrono::milliseconds(1)); // an interruption point
    });
    {
        WorkScheduler scheduler;
        Sequence sequence(scheduler, "test");
        std::promise<pt::ptime> ran;
        std::future<pt::ptime> when = ran.get_future();
        const pt::ptime posted = Clock::Now();
        sequence.postAt([&] { ran.set_value(Clock::Now()); }, posted + pt::seconds(1));
        ASSERT_TRUE(testing_support::eventually([&] { return waits >= 3; }, 10s)) << "the loop waits";
        EXPECT_EQ(when.wait_for(0s), std::future_status::timeout) << "ran before its time on the clock";
        Clock::SetNow(posted + pt::seconds(1));
        ASSERT_EQ(when.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(when.get(), posted + pt::seconds(1));
    }
    Clock::SetSleepHook(nullptr);
}

TEST_F(SequenceOnAFixedClock, APostWithinABoundIsDueAtTheEarlierOfItsTimeAndTheBound)
{
    Clock::SetSleepHook([](const pt::time_duration& d) { Clock::Advance(d); });
    {
        WorkScheduler scheduler;
        Sequence sequence(scheduler, "test");
        std::promise<pt::ptime> bound, time;
        const pt::ptime posted = Clock::Now();
        // Due an hour after a clock that read later (a clock set back since): within a second of the post.
        sequence.postWithin([&] { bound.set_value(Clock::Now()); }, posted + pt::hours(1), pt::seconds(1));
        std::future<pt::ptime> boundRan = bound.get_future();
        ASSERT_EQ(boundRan.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(boundRan.get(), posted + pt::seconds(1));
        const pt::ptime later = Clock::Now();
        sequence.postWithin([&] { time.set_value(Clock::Now()); }, later + pt::seconds(2), pt::hours(1));
        std::future<pt::ptime> timeRan = time.get_future();
        ASSERT_EQ(timeRan.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(timeRan.get(), later + pt::seconds(2));
    }
    Clock::SetSleepHook(nullptr);
}

TEST(Sequence, ADelayedTaskWaitsForItsTimeOnTheRealClock)
{
    WorkScheduler scheduler;
    Sequence sequence(scheduler, "test");
    std::promise<pt::ptime> ran;
    const pt::ptime due = Clock::Now() + pt::milliseconds(50);
    sequence.postAt([&] { ran.set_value(Clock::Now()); }, due);
    std::future<pt::ptime> when = ran.get_future();
    ASSERT_EQ(when.wait_for(10s), std::future_status::ready);
    EXPECT_GE(when.get(), due);
}

TEST(Sequence, ACallGivesTheResultOrSaysWhyNot)
{
    WorkScheduler scheduler;
    Sequence sequence(scheduler, "test");
    const auto answered = sequence.call([] { return 42; }, 10s);
    EXPECT_EQ(answered.value, std::optional<int>(42));
    EXPECT_EQ(answered.end, Sequence::CallEnd::Answered);
    EXPECT_EQ(sequence.call([] {}, 10s).value, std::optional<bool>(true));
    const auto threw = sequence.call([]() -> int { throw std::runtime_error("no"); }, 10s);
    EXPECT_EQ(threw.value, std::nullopt);
    EXPECT_EQ(threw.end, Sequence::CallEnd::Threw);

    sequence.shut();
    EXPECT_FALSE(sequence.post([] {}));
    EXPECT_EQ(sequence.postAt([] {}, Clock::Now()), 0u);
    const auto shut = sequence.call([] { return 1; }, 10s);
    EXPECT_EQ(shut.value, std::nullopt);
    EXPECT_EQ(shut.end, Sequence::CallEnd::Dropped);
}

// At its bound a call not begun is withdrawn and never runs; one begun runs on, and the caller is told so.
TEST(Sequence, ACallPastItsBoundIsWithdrawnUnlessItHasBegun)
{
    testing_support::withinSeconds(30, {}, [] {
        WorkScheduler scheduler;
        Sequence sequence(scheduler, "test");
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        sequence.post([released] { released.wait(); });
        std::atomic<bool> ranLater{false};
        const auto waiting = sequence.call([&] { ranLater = true; return 1; }, 20ms);
        EXPECT_EQ(waiting.value, std::nullopt);
        EXPECT_EQ(waiting.end, Sequence::CallEnd::Withdrawn) << "the task before holds the sequence";
        release.set_value();
        ASSERT_TRUE(sequence.drain(10s));
        EXPECT_FALSE(ranLater.load()) << "a withdrawn call does not run once the sequence is free";

        // The sequence is idle: the call begins long before its bound, and is held past it.
        std::promise<void> finish;
        std::shared_future<void> finished = finish.get_future().share();
        std::atomic<bool> ended{false};
        const auto begun = sequence.call(
            [&, finished] {
                finished.wait();
                ended = true;
            },
            200ms);
        finish.set_value();
        ASSERT_TRUE(sequence.drain(10s));
        EXPECT_EQ(begun.value, std::nullopt);
        EXPECT_EQ(begun.end, Sequence::CallEnd::Running);
        EXPECT_EQ(ended.load(), begun.end == Sequence::CallEnd::Running);
    });
}

// A task that throws what is not a std::exception is logged at ERROR, and the loop goes on: a delayed task
// still runs at its time without another post.
TEST(Sequence, ATaskThrowingAnythingIsLoggedAndTheLoopGoesOn)
{
    testing_support::withinSeconds(30, {}, [] {
        testing_support::LogCapture log(Log::ERROR);
        WorkScheduler scheduler;
        Sequence sequence(scheduler, "test");
        std::promise<void> ran;
        ASSERT_TRUE(sequence.post([] { throw 42; }));
        sequence.postAt([&] { ran.set_value(); }, Clock::Now() + pt::milliseconds(20));
        EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
        EXPECT_EQ(testing_support::LogCapture::countContaining("a task of sequence test failed"), 1);
    });
}

TEST(Sequence, AShutDropsTheTasksNotBegunAndSettlesTheirCallers)
{
    WorkScheduler scheduler;
    Sequence sequence(scheduler, "test");
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    sequence.post([&, released] {
        entered.set_value();
        released.wait();
    });
    entered.get_future().wait();
    std::atomic<bool> ranLater{false};
    std::future<std::optional<bool>> caller = std::async(
        std::launch::async, [&] { return std::optional<bool>(sequence.call([&] { ranLater = true; }, 60s)); });
    std::thread shutter([&] { sequence.shut(); });
    release.set_value();
    shutter.join();
    ASSERT_EQ(caller.wait_for(10s), std::future_status::ready) << "a dropped call settles at once";
    const std::optional<bool> result = caller.get();
    EXPECT_EQ(result.has_value(), ranLater.load());
}

TEST(SequenceDeathTest, ATaskWaitingForItsOwnSequenceIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            WorkScheduler scheduler;
            Sequence sequence(scheduler, "test");
            std::promise<void> done;
            sequence.post([&] {
                sequence.call([] { return 1; }, 1s);
                done.set_value();
            });
            done.get_future().wait_for(10s);
        },
        "waited for its own sequence");
}

TEST(Sequence, ATaskMayShutItsOwnSequence)
{
    WorkScheduler scheduler;
    auto sequence = std::make_shared<std::unique_ptr<Sequence>>(std::make_unique<Sequence>(scheduler, "test"));
    std::promise<void> ended;
    (*sequence)->post([sequence, &ended] {
        sequence->reset();
        ended.set_value();
    });
    EXPECT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    scheduler.stop();
    EXPECT_EQ(scheduler.activeCount(), 0);
}

// A stop of the scheduler ends the loop (its waits are interruption points); the next post starts it again.
TEST(Sequence, AStopOfTheSchedulerEndsTheLoopAndALaterPostRunsAgain)
{
    testing_support::withinSeconds(60, {}, [] {
        WorkScheduler scheduler;
        Sequence sequence(scheduler, "test");
        ASSERT_TRUE(sequence.drain(10s));
        scheduler.stop(); // returns: the idle loop ended
        EXPECT_EQ(scheduler.activeCount(), 0);
        EXPECT_EQ(sequence.call([] { return 7; }, 10s).value, std::optional<int>(7));
        sequence.postAt([] {}, Clock::Now() + pt::hours(1)); // the loop waits for it, interruptibly
        scheduler.stop();
        EXPECT_EQ(scheduler.activeCount(), 0);
        EXPECT_TRUE(sequence.drain(10s));
    });
}

// A call while the scheduler stops (here from an item the stop waits for) settles at once instead of waiting out
// its bound: dropped, or run by the loop if the stop's interruption had not reached it yet. The next post once the
// scheduler runs goes through.
TEST(Sequence, ACallWhileTheSchedulerStopsIsDroppedAtOnce)
{
    testing_support::withinSeconds(30, {}, [] {
        WorkScheduler scheduler;
        Sequence sequence(scheduler, "test");
        ASSERT_TRUE(sequence.drain(10s));
        std::promise<Sequence::Called<int>> answered;
        std::atomic<bool> ran{false};
        WorkScheduler::Definition(scheduler)
            .name("caller")
            .work([&] {
                boost::this_thread::disable_interruption held; // the stop waits for this item
                while (!scheduler.stopping()) std::this_thread::yield();
                answered.set_value(sequence.call([&] { ran = true; return 7; }, 60s));
            })
            .start();
        scheduler.stop();
        auto answer = answered.get_future();
        ASSERT_EQ(answer.wait_for(0s), std::future_status::ready);
        const Sequence::Called<int> called = answer.get();
        if (ran) {
            EXPECT_EQ(called.end, Sequence::CallEnd::Answered);
            EXPECT_EQ(called.value, std::optional<int>(7));
        } else {
            EXPECT_EQ(called.end, Sequence::CallEnd::Dropped);
        }
        EXPECT_EQ(sequence.call([] { return 8; }, 10s).value, std::optional<int>(8));
    });
}

// On a fixed clock the loop sleeps towards a delayed task through the test's hook, which may hold it: a task
// posted meanwhile interrupts that sleep and runs at once, and the delayed one still waits for its time.
TEST_F(SequenceOnAFixedClock, ATaskPostedDuringTheSleepTowardsADelayedOneRunsAtOnce)
{
    testing_support::withinSeconds(60, {}, [] {
        std::atomic<int> sleeps{0};
        Clock::SetSleepHook([&](const pt::time_duration&) {
            ++sleeps;
            for (;;) { // held until interrupted
                boost::this_thread::interruption_point();
                std::this_thread::sleep_for(1ms); // the held sleep looks for its interruption each millisecond
            }
        });
        WorkScheduler scheduler;
        {
            Sequence sequence(scheduler, "test");
            std::atomic<bool> delayedRan{false};
            const pt::ptime due = Clock::Now() + pt::seconds(1);
            sequence.postAt([&] { delayedRan = true; }, due);
            ASSERT_TRUE(testing_support::eventually([&] { return sleeps.load() > 0; }, 30s, 1ms));
            const std::optional<pt::ptime> before = due - pt::seconds(1);
            for (int round = 0; round < 20; ++round)
                ASSERT_EQ(sequence.call([&] { return Clock::Now(); }, 10s).value, before);
            EXPECT_FALSE(delayedRan.load());
            // Once the last call has run, the loop sleeps towards the delayed task again.
            EXPECT_TRUE(testing_support::eventually([&] { return sleeps.load() >= 2; }, 30s, 1ms));
            Clock::SetSleepHook([](const pt::time_duration& d) { Clock::Advance(d); });
            ASSERT_TRUE(sequence.drain(10s)); // wakes the held sleep
            EXPECT_TRUE(testing_support::eventually([&] { return delayedRan.load(); }, 30s, 1ms));
        }
        Clock::SetSleepHook(nullptr);
    });
}

// On a fixed clock the loop sleeps towards a delayed task through the test's hook. A post's wake and a stop of the
// scheduler that both reach the thread before the sleep looks are one interruption by then: the stop still ends
// the loop, which the wake alone would have sent back to sleep.
TEST_F(SequenceOnAFixedClock, AStopThatArrivesWithAPostsWakeStillEndsTheSleepingLoop)
{
    testing_support::withinSeconds(60, {}, [] {
        std::mutex mutex;
        std::condition_variable changed;
        int sleeps = 0;
        bool release = false;
        Clock::SetSleepHook([&](const pt::time_duration&) {
            {
                boost::this_thread::disable_interruption held; // the first sleep sees nothing until released
                std::unique_lock lock(mutex);
                ++sleeps;
                changed.notify_all();
                if (sleeps == 1) changed.wait(lock, [&] { return release; });
            }
            for (;;) { // then held until interrupted
                boost::this_thread::interruption_point();
                std::this_thread::sleep_for(1ms);
            }
        });
        WorkScheduler scheduler;
        Sequence sequence(scheduler, "test");
        // Also when an assertion leaves early: the sleep is let go, the loop ends, the clock sleeps without the hook.
        struct End {
            std::mutex& mutex;
            std::condition_variable& changed;
            bool& release;
            WorkScheduler& scheduler;
            ~End()
            {
                {
                    std::lock_guard lock(mutex);
                    release = true;
                }
                changed.notify_all();
                scheduler.stopWithin(10s);
                Clock::SetSleepHook(nullptr);
            }
        } end{mutex, changed, release, scheduler};
        sequence.postAt([] {}, Clock::Now() + pt::hours(1));
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return sleeps == 1; }));
        }
        ASSERT_TRUE(sequence.post([] {})); // its wake interrupts the sleep
        scheduler.requestStop(); // the first steps of a stop: refuse work, interrupt every item
        scheduler.interruptAll();
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        EXPECT_TRUE(testing_support::eventually([&] { return scheduler.activeCount() == 0; }, 10s, 1ms))
            << "the loop went back to sleep";
        std::lock_guard lock(mutex);
        EXPECT_EQ(sleeps, 1);
    });
}

// Posts and calls from several threads at once, in rounds: every task runs once, each thread's in its order.
TEST(Sequence, PostsAndCallsFromSeveralThreadsAtOnce)
{
    testing_support::withinSeconds(120, {}, [] {
        WorkScheduler scheduler;
        for (int round = 0; round < 20; ++round) {
            Sequence sequence(scheduler, "test");
            std::vector<std::vector<int>> seen(4); // written on the sequence only
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&, t] {
                    for (int i = 0; i < 100; ++i) {
                        if (i % 10 == 9)
                            ASSERT_TRUE(sequence.call([&, t, i] { seen[t].push_back(i); }, 10s).value);
                        else
                            ASSERT_TRUE(sequence.post([&, t, i] { seen[t].push_back(i); }));
                    }
                });
            for (std::thread& thread : threads) thread.join();
            ASSERT_TRUE(sequence.drain(10s));
            for (int t = 0; t < 4; ++t) {
                ASSERT_EQ(seen[t].size(), 100u) << "round " << round;
                for (int i = 0; i < 100; ++i) ASSERT_EQ(seen[t][i], i) << "round " << round;
            }
        }
    });
}

} // namespace
