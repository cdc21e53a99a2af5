#include "core/InterruptibleMutex.h"

#include "common/Eventually.h"
#include "common/ThreadState.h"
#include "common/Watchdog.h"

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using Kestrion::InterruptibleRecursiveMutex;

TEST(InterruptibleRecursiveMutex, TheOwnerTakesItAgainAndOthersWaitUntilTheLastRelease)
{
    InterruptibleRecursiveMutex mutex;
    std::unique_lock<InterruptibleRecursiveMutex> outer(mutex);
    {
        std::unique_lock<InterruptibleRecursiveMutex> inner(mutex);
        std::thread([&] { EXPECT_FALSE(mutex.try_lock()); }).join();
    }
    std::thread([&] { EXPECT_FALSE(mutex.try_lock()); }).join();
    outer.unlock();
    std::thread([&] {
        ASSERT_TRUE(mutex.try_lock());
        mutex.unlock();
    }).join();
}

TEST(InterruptibleRecursiveMutex, AnInterruptedWaiterLeavesWithoutTheLock)
{
    testing_support::Watchdog watchdog("an interrupted wait", std::chrono::seconds(20));
    InterruptibleRecursiveMutex mutex;
    std::unique_lock<InterruptibleRecursiveMutex> held(mutex);
    std::atomic<bool> interrupted{false};
    boost::thread waiter([&] {
        try {
            std::unique_lock<InterruptibleRecursiveMutex> lock(mutex);
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    waiter.interrupt();
    waiter.join();
    EXPECT_TRUE(interrupted.load());
    held.unlock();
    std::thread([&] {
        ASSERT_TRUE(mutex.try_lock()); // the waiter took nothing with it
        mutex.unlock();
    }).join();
}

// A waiter is woken by the release or by its interruption, and by nothing else: no wake-ups on a timer meanwhile.
TEST(InterruptibleRecursiveMutex, AWaiterSleepsUntilTheReleaseWithoutWakingMeanwhile)
{
    testing_support::Watchdog watchdog("a waiter that sleeps", std::chrono::seconds(20));
    InterruptibleRecursiveMutex mutex;
    std::unique_lock<InterruptibleRecursiveMutex> held(mutex);
    std::atomic<pid_t> waiterId{0};
    std::atomic<bool> took{false};
    boost::thread waiter([&] {
        waiterId = testing_support::threadId();
        std::unique_lock<InterruptibleRecursiveMutex> lock(mutex);
        took = true;
    });
    ASSERT_TRUE(testing_support::eventually(
        [&] { return waiterId.load() != 0 && testing_support::blockedInFutex(waiterId.load()); }));
    const long before = testing_support::voluntarySwitches(waiterId.load());
    // Time has to pass for a timer to show: a waiter that polls every 20 ms wakes about 25 times in this while.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = testing_support::voluntarySwitches(waiterId.load());
    EXPECT_FALSE(took.load());
    EXPECT_LE(after - before, 2) << "the waiter woke " << after - before << " times while the lock was held";
    held.unlock();
    waiter.join();
    EXPECT_TRUE(took.load());
}

// An interrupted waiter among others takes no release with it: the others still get the lock.
TEST(InterruptibleRecursiveMutex, AnInterruptedWaiterAmongOthersLeavesTheReleaseToThem)
{
    testing_support::Watchdog watchdog("waiters and an interruption", std::chrono::seconds(30));
    for (int round = 0; round < 50; ++round) {
        InterruptibleRecursiveMutex mutex;
        std::unique_lock<InterruptibleRecursiveMutex> held(mutex);
        std::atomic<int> took{0};
        std::atomic<int> interrupted{0};
        std::vector<boost::thread> waiters;
        for (int t = 0; t < 3; ++t)
            waiters.emplace_back([&] {
                try {
                    std::unique_lock<InterruptibleRecursiveMutex> lock(mutex);
                    ++took;
                } catch (const boost::thread_interrupted&) {
                    ++interrupted;
                }
            });
        waiters[round % 3].interrupt();
        held.unlock(); // the release and the interruption race
        for (auto& waiter : waiters) waiter.join();
        EXPECT_EQ(3, took.load() + interrupted.load());
        EXPECT_GE(took.load(), 2);
        watchdog.progress();
    }
}

TEST(InterruptibleRecursiveMutex, ThreadsTakingItAtOnceNeverOverlap)
{
    testing_support::Watchdog watchdog("threads taking the lock", std::chrono::seconds(20));
    InterruptibleRecursiveMutex mutex;
    int inside = 0; // guarded by the mutex under test: ThreadSanitizer reports a missing hand-over
    long entries = 0;
    for (int round = 0; round < 20; ++round) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                for (int i = 0; i < 200; ++i) {
                    std::unique_lock<InterruptibleRecursiveMutex> lock(mutex);
                    std::unique_lock<InterruptibleRecursiveMutex> again(mutex);
                    EXPECT_EQ(0, inside++);
                    ++entries;
                    --inside;
                    watchdog.progress();
                }
            });
        for (auto& thread : threads) thread.join();
    }
    EXPECT_EQ(20L * 4 * 200, entries);
}
