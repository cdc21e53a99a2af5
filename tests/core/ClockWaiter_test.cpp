#include "core/ClockWaiter.h"

#include "common/Eventually.h"
#include "common/Watchdog.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using Kestrion::Clock::Waiter;

namespace {

class ClockWaiterOnAFixedClock : public ::testing::Test {
protected:
    void SetUp() override { Kestrion::Clock::SetNow(boost::posix_time::time_from_string("2024-03-05 10:00:00")); }
    void TearDown() override { Kestrion::Clock::Reset(); }
};

// A sleep hook that holds the wait while `hold` is set, until the thread is interrupted.
void holdSleeps(std::atomic<int>& sleeps, std::atomic<int>& ended, const std::atomic<bool>& hold)
{
    Kestrion::Clock::SetSleepHook([&](const boost::posix_time::time_duration&) {
        ++sleeps;
        while (hold) {
            boost::this_thread::interruption_point();
            std::this_thread::sleep_for(1ms);
        }
        ++ended;
    });
}

} // namespace

// Without a hook the wait moves the fixed clock by its duration and returns with the lock held again.
TEST_F(ClockWaiterOnAFixedClock, WaitMovesTheClock)
{
    std::mutex mutex;
    Waiter waiter;
    const boost::posix_time::ptime start = Kestrion::Clock::Now();
    std::unique_lock lock(mutex);
    waiter.waitFor(lock, boost::posix_time::minutes(3));
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_EQ(Kestrion::Clock::Now(), start + boost::posix_time::minutes(3));
}

// A wake ends a held sleep early, in rounds, and one that comes after the sleep ended but before the wait took its
// lock again is taken too: the waiting thread returns normally with no interruption left pending. An interruption
// that is not a wake's still ends the wait with the interruption.
TEST_F(ClockWaiterOnAFixedClock, AWakeEndsAHeldSleepAndOtherInterruptionsPropagate)
{
    testing_support::withinSeconds(60, {}, [] {
        std::atomic<int> sleeps{0};
        std::atomic<int> ended{0};
        std::atomic<bool> hold{true};
        holdSleeps(sleeps, ended, hold);
        std::mutex mutex;
        Waiter waiter;
        std::atomic<int> returned{0};
        std::atomic<bool> pending{false};
        std::atomic<bool> stopped{false};
        boost::thread thread([&] {
            try {
                for (;;) {
                    std::unique_lock lock(mutex);
                    waiter.waitFor(lock, boost::posix_time::hours(1));
                    lock.unlock();
                    {
                        boost::this_thread::disable_interruption check;
                        if (boost::this_thread::interruption_requested()) pending = true;
                    }
                    ++returned;
                }
            } catch (const boost::thread_interrupted&) {
                stopped = true;
            }
        });
        struct Join { // also when an assertion leaves early
            boost::thread& thread;
            ~Join()
            {
                if (thread.joinable()) {
                    thread.interrupt();
                    thread.join();
                }
                Kestrion::Clock::SetSleepHook(nullptr);
            }
        } join{thread};
        for (int round = 1; round <= 20; ++round) {
            ASSERT_TRUE(testing_support::eventually([&] { return sleeps.load() == round; }, 30s, 1ms));
            std::lock_guard lock(mutex);
            if (round % 2 == 0) { // the sleep ends on its own and its wait blocks on the lock
                hold = false;
                ASSERT_TRUE(testing_support::eventually([&] { return ended.load() == round / 2; }, 30s, 1ms));
                hold = true;
            }
            waiter.wake([&] { thread.interrupt(); });
            waiter.wake([&] { ADD_FAILURE() << "a second wake of the same sleep interrupts again"; });
        }
        ASSERT_TRUE(testing_support::eventually([&] { return sleeps.load() == 21; }, 30s, 1ms));
        EXPECT_EQ(returned.load(), 20);
        EXPECT_FALSE(pending.load());
        thread.interrupt(); // not a wake's
        ASSERT_TRUE(thread.try_join_for(boost::chrono::seconds(30)));
        EXPECT_TRUE(stopped.load());
        EXPECT_EQ(returned.load(), 20);
    });
}

// On the real clock a wake ends the condition's wait.
TEST(ClockWaiter, AWakeEndsTheRealWait)
{
    testing_support::withinSeconds(60, {}, [] {
        std::mutex mutex;
        Waiter waiter;
        bool woken = false;
        std::atomic<bool> waiting{false};
        std::thread thread([&] {
            std::unique_lock lock(mutex);
            waiting = true;
            while (!woken) waiter.waitFor(lock, boost::posix_time::hours(1));
        });
        ASSERT_TRUE(testing_support::eventually([&] { return waiting.load(); }, 30s, 1ms));
        {
            std::lock_guard lock(mutex);
            woken = true;
            waiter.wake([] { ADD_FAILURE() << "the real wait is woken by its condition"; });
        }
        thread.join();
    });
}
