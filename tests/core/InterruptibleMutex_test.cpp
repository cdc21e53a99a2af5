#include "core/InterruptibleMutex.h"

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
