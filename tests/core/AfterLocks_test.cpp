// Calls held back while the thread holds a lock under which no notification may take its turn (a Serial lock
// ranked after NotificationTurn), in every build: they run once the last such lock is let go, on that thread,
// in the order they were made.
#include "core/AfterLocks.h"
#include "core/RankedMutex.h"

#include "common/LogCapture.h"
#include "common/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Kestrion::LockGuard;
using Kestrion::LockRank;
using Kestrion::RankedMutex;
namespace AfterLocks = Kestrion::AfterLocks;

TEST(AfterLocks, OnlySerialLocksRankedAfterTheNotificationTurnHoldCallsBack)
{
    EXPECT_TRUE(AfterLocks::HoldsBack(LockRank::ServerCredentialsRefresh));
    EXPECT_TRUE(AfterLocks::HoldsBack(LockRank::ServerRefresh));
    EXPECT_TRUE(AfterLocks::HoldsBack(LockRank::OpenIdConfiguration));
    EXPECT_FALSE(AfterLocks::HoldsBack(LockRank::NotificationTurn));
    EXPECT_FALSE(AfterLocks::HoldsBack(LockRank::BackendSignIn)) << "ranked before the turn: notifies under it";
    EXPECT_FALSE(AfterLocks::HoldsBack(LockRank::ServerClient)) << "a Data lock is never held across a request";
}

TEST(AfterLocks, ACallRunsAtOnceOrWhenTheLastLockThatHoldsItBackIsLetGo)
{
    std::vector<std::string> ran;
    const auto call = [&](std::string name) { return [&ran, name] { ran.push_back(name); }; };
    AfterLocks::Run(call("free"));
    EXPECT_EQ(ran, std::vector<std::string>{"free"});

    RankedMutex<> signIn{LockRank::BackendSignIn}; // ranked before the turn
    RankedMutex<std::recursive_mutex> flight{LockRank::ServerCredentialsRefresh};
    RankedMutex<> refresh{LockRank::ServerRefresh};
    {
        LockGuard outer(signIn);
        AfterLocks::Run(call("under the sign-in"));
        EXPECT_EQ(ran.back(), "under the sign-in");
        {
            LockGuard first(flight);
            {
                LockGuard again(flight);
                LockGuard second(refresh);
                AfterLocks::Run(call("a"));
                AfterLocks::Run(call("b"));
            }
            AfterLocks::Run(call("c"));
            EXPECT_EQ(ran.size(), 2u) << "held back while one such lock is held";
        }
        EXPECT_EQ(ran, (std::vector<std::string>{"free", "under the sign-in", "a", "b", "c"}));
    }
    {
        ASSERT_TRUE(refresh.try_lock());
        AfterLocks::Run(call("after a try-lock"));
        EXPECT_EQ(ran.back(), "c");
        refresh.unlock();
    }
    EXPECT_EQ(ran.back(), "after a try-lock");
}

TEST(AfterLocks, ACallHeldBackThatThrowsIsLoggedAndTheOthersStillRun)
{
    testing_support::LogCapture log;
    RankedMutex<> refresh{LockRank::ServerRefresh};
    int ran = 0;
    {
        LockGuard held(refresh);
        AfterLocks::Run([] { throw std::runtime_error("a subscriber's fault"); });
        AfterLocks::Run([&] {
            ++ran;
            RankedMutex<> discovery{LockRank::OpenIdConfiguration};
            LockGuard again(discovery); // taken and let go inside a call that runs from the queue
            AfterLocks::Run([&] { ++ran; });
        });
    }
    EXPECT_EQ(ran, 2);
    EXPECT_EQ(log.countContaining("A call held back until a request's locks were let go failed"), 1);
}

// Threads that each hold a lock of their own and hold calls back, all at once, in rounds: each call runs on the
// thread that made it, once that thread let go, and no other thread's lock holds it back.
TEST(AfterLocks, CallsOfSeveralThreadsAtOnceRunEachOnItsOwnThreadOnceItLetsGo)
{
    testing_support::Watchdog watchdog("calls held back on several threads", std::chrono::seconds(60));
    constexpr int kThreads = 4;
    for (int round = 0; round < 200; ++round) {
        std::vector<std::thread> threads;
        std::vector<int> failures(kThreads, 0);
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&failures, t] {
                RankedMutex<> refresh{LockRank::ServerRefresh};
                const std::thread::id self = std::this_thread::get_id();
                bool held = false;
                int ran = 0;
                {
                    LockGuard lock(refresh);
                    held = true;
                    for (int n = 0; n < 3; ++n)
                        AfterLocks::Run([&, n] {
                            failures[t] += (std::this_thread::get_id() != self) + held + (ran != n);
                            ++ran;
                        });
                    std::this_thread::yield();
                    failures[t] += ran != 0;
                    held = false;
                }
                failures[t] += ran != 3;
            });
        for (std::thread& thread : threads) thread.join();
        watchdog.progress();
        for (int t = 0; t < kThreads; ++t) ASSERT_EQ(failures[t], 0) << "round " << round << ", thread " << t;
    }
}
