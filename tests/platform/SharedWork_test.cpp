// The shared scheduler's one stop, the process's exit: it ends every worker left on it, within its bound.
#include "platform/SharedWork.h"
#include "platform/Worker.h"

#include "common/Watchdog.h"

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

using Kestrion::SharedScheduler;
using Kestrion::StopSharedWork;
using Kestrion::Worker;

TEST(SharedWork, TheExitStopEndsTheWorkersLeftAndWorkStartsAgainAfter)
{
    testing_support::Watchdog watchdog("the shared work's stop", std::chrono::seconds(30));
    Worker left(SharedScheduler(), "left");
    // A body that waits until interrupted, without a wake of its own.
    ASSERT_TRUE(left.start([] { boost::this_thread::sleep_for(boost::chrono::hours(1)); }));
    EXPECT_TRUE(StopSharedWork(std::chrono::seconds(10)));
    EXPECT_FALSE(left.alive());
    ASSERT_TRUE(left.join(std::chrono::seconds(1)));
    bool ran = false;
    ASSERT_TRUE(left.start([&] { ran = true; }));
    ASSERT_TRUE(left.join(std::chrono::seconds(10)));
    EXPECT_TRUE(ran);
}

TEST(SharedWork, TheExitStopGivesUpAtItsBoundOnAWorkerThatDoesNotEnd)
{
    testing_support::Watchdog watchdog("the shared work's bound", std::chrono::seconds(30));
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    Worker stuck(SharedScheduler(), "stuck");
    ASSERT_TRUE(stuck.start([&] {
        boost::this_thread::disable_interruption uninterrupted;
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return release; });
    }));
    EXPECT_FALSE(StopSharedWork(std::chrono::milliseconds(200)));
    EXPECT_TRUE(stuck.alive());
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(stuck.join(std::chrono::seconds(10)));
}
