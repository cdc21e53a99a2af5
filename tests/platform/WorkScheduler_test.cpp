// The work scheduler with real threads: delays, repeats, interruption, failures, stop and the pool.
#include "platform/WorkScheduler.h"

#include "core/Clock.h"
#include "core/Log.h"

#include "common/Eventually.h"
#include "common/Watchdog.h"

#include <gtest/gtest.h>

#include <boost/thread/thread.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using boost::posix_time::hours;
using boost::posix_time::milliseconds;
using boost::posix_time::seconds;

namespace {

struct Line {
    int level;
    std::string thread;
    std::string message;
    std::string exception; // what() of an attached exception
};

std::mutex linesMutex;
std::vector<Line> lines;

void capture(const Log::Record& record)
{
    std::lock_guard<std::mutex> lock(linesMutex);
    lines.push_back(
        {record.level, record.threadName, record.message, record.exception ? record.exception->what() : ""});
}

std::vector<Line> linesOf(const std::string& thread)
{
    std::lock_guard<std::mutex> lock(linesMutex);
    std::vector<Line> result;
    for (const auto& line : lines)
        if (line.thread == thread) result.push_back(line);
    return result;
}

std::vector<std::string> messagesOf(const std::string& thread)
{
    std::vector<std::string> result;
    for (const auto& line : linesOf(thread)) result.push_back(line.message);
    return result;
}

bool logged(const std::string& message)
{
    std::lock_guard<std::mutex> lock(linesMutex);
    for (const auto& line : lines)
        if (line.message == message) return true;
    return false;
}

using testing_support::eventually;

using testing_support::withinSeconds;

class WorkSchedulerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(linesMutex);
            lines.clear();
        }
        Log::SetLevel(Log::DEBUG);
        Log::SetCallback(&capture);
    }
    void TearDown() override
    {
        Kestrion::Clock::Reset();
        Log::SetCallback(nullptr);
    }

    // Sleeps of the scheduler recorded instead of waited.
    void recordSleeps()
    {
        {
            std::lock_guard<std::mutex> lock(sleepsMutex_);
            sleeps_.clear();
        }
        Kestrion::Clock::SetSleepHook([this](const boost::posix_time::time_duration& d) {
            std::lock_guard<std::mutex> lock(sleepsMutex_);
            sleeps_.push_back(d);
        });
    }
    std::vector<boost::posix_time::time_duration> sleeps()
    {
        std::lock_guard<std::mutex> lock(sleepsMutex_);
        return sleeps_;
    }

    WorkScheduler scheduler;

private:
    std::mutex sleepsMutex_;
    std::vector<boost::posix_time::time_duration> sleeps_;
};

TEST_F(WorkSchedulerTest, ItemWithoutDelayRunsOnceOnItsNamedThread)
{
    std::atomic<int> runs{0};
    std::string threadName;
    int stateInside = -1;
    WorkScheduler::Work work;
    std::promise<void> started;
    std::shared_future<void> go = started.get_future().share();
    work = WorkScheduler::Definition(scheduler)
               .name("Client Check")
               .work([&] {
                   go.wait();
                   ++runs;
                   threadName = Log::CurrentThreadName();
                   stateInside = work.state();
                   EXPECT_TRUE(work.isCurrentThread());
                   EXPECT_TRUE(work.running());
                   work.join(); // on its own thread: returns at once
               })
               .start();
    ASSERT_TRUE(work.valid());
    EXPECT_FALSE(work.isCurrentThread());
    started.set_value();
    work.join();
    EXPECT_TRUE(work.finished());
    EXPECT_FALSE(work.running());
    EXPECT_FALSE(work.isCurrentThread());
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(threadName, "work[Client Check]");
    EXPECT_EQ(stateInside, WorkScheduler::Running);
    EXPECT_EQ(messagesOf("work[Client Check]"), std::vector<std::string>{"Work complete."});
    EXPECT_TRUE(eventually([&] { return scheduler.activeCount() == 0; }));
}

TEST_F(WorkSchedulerTest, DelaysAndIntervalsSleepTheirWholeMilliseconds)
{
    recordSleeps();
    struct Case {
        boost::posix_time::time_duration delay, interval;
        std::string delayLine, intervalLine;
        boost::posix_time::time_duration delaySlept, intervalSlept;
    };
    const std::vector<Case> cases{
        {seconds(3), milliseconds(1500), "Sleeping for 3", "Repeat Sleeping for 1", milliseconds(3000),
         milliseconds(1500)},
        {milliseconds(3500), milliseconds(0), "Sleeping for 3", "Repeat Sleeping for 0", milliseconds(3500),
         milliseconds(0)},
        {seconds(-5), boost::posix_time::microseconds(2999), "Sleeping for -5", "Repeat Sleeping for 0",
         milliseconds(0), milliseconds(2)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string name = "case " + std::to_string(i);
        std::atomic<int> runs{0};
        // The third run fails: a failure ends a repeating item.
        auto work = WorkScheduler::Definition(scheduler)
                        .name(name)
                        .delay(c.delay)
                        .interval(c.interval)
                        .work([&] {
                            if (++runs == 3) throw std::runtime_error("third run");
                        })
                        .start();
        work.join();
        EXPECT_EQ(runs, 3) << name;
        EXPECT_EQ(sleeps(),
                  (std::vector<boost::posix_time::time_duration>{c.delaySlept, c.intervalSlept, c.intervalSlept}))
            << name;
        const auto log = linesOf("work[" + name + "]");
        ASSERT_EQ(log.size(), 5u) << name;
        EXPECT_EQ(log[0].message, c.delayLine);
        EXPECT_EQ(log[1].message, c.intervalLine);
        EXPECT_EQ(log[2].message, c.intervalLine);
        EXPECT_EQ(log[3].message, "Work failed (std::exception) : ");
        EXPECT_EQ(log[3].exception, "third run");
        EXPECT_EQ(log[3].level, Log::DEBUG);
        EXPECT_EQ(log[4].message, "Failure callbacks are not implemented");
        Kestrion::Clock::Reset();
        recordSleeps();
    }
}

TEST_F(WorkSchedulerTest, RealDelayWaitsBeforeTheFirstRun)
{
    const auto begin = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point ran;
    auto work = scheduler.runAfter([&] { ran = std::chrono::steady_clock::now(); }, milliseconds(150));
    work.join();
    EXPECT_GE(ran - begin, std::chrono::milliseconds(150));
    EXPECT_EQ(messagesOf("work[]"), (std::vector<std::string>{"Sleeping for 0", "Work complete."}));
}

TEST_F(WorkSchedulerTest, InterruptingASleepingItemEndsItWithoutRunning)
{
    std::atomic<bool> ran{false};
    std::atomic<int> callbacks{0};
    auto work = WorkScheduler::Definition(scheduler).name("Sleeper").delay(hours(1)).work([&] { ran = true; }).start();
    work.onFinished([&](const WorkScheduler::Work& done) {
        EXPECT_TRUE(done == work);
        EXPECT_TRUE(done.finished());
        done.join(); // from a completion callback: finished already
        ++callbacks;
    });
    ASSERT_TRUE(eventually([&] { return work.state() == WorkScheduler::Sleeping; }));
    work.interrupt();
    withinSeconds(5, {}, [&] { work.join(); });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(work.finished());
    EXPECT_TRUE(eventually([&] { return callbacks == 1; }));
    EXPECT_EQ(messagesOf("work[Sleeper]"), (std::vector<std::string>{"Sleeping for 3600", "Worker Interrupted"}));
    work.interrupt(); // after the end: no effect
}

TEST_F(WorkSchedulerTest, ZeroIntervalRepeatsUntilInterrupted)
{
    std::atomic<int> runs{0};
    auto work =
        WorkScheduler::Definition(scheduler).name("Spinner").interval(milliseconds(0)).work([&] { ++runs; }).start();
    ASSERT_TRUE(eventually([&] { return runs > 50; }));
    work.interrupt();
    withinSeconds(5, {}, [&] { work.join(); });
    const int afterJoin = runs;
    ASSERT_TRUE(eventually([&] { return scheduler.activeCount() == 0; })); // the item has let go of its thread
    EXPECT_EQ(runs, afterJoin);
    EXPECT_TRUE(logged("Worker Interrupted"));
    EXPECT_TRUE(logged("Repeat Sleeping for 0"));
}

TEST_F(WorkSchedulerTest, AFailedItemIsLoggedAndTheSchedulerGoesOn)
{
    auto failing = WorkScheduler::Definition(scheduler).name("Unknown").work([] { throw 42; }).start();
    failing.join();
    EXPECT_EQ(messagesOf("work[Unknown]"),
              (std::vector<std::string>{"Work failed : (unknown)", "Failure callbacks are not implemented"}));
    std::atomic<bool> ran{false};
    WorkScheduler::Definition(scheduler).name("After").work([&] { ran = true; }).start().join();
    EXPECT_TRUE(ran);
}

TEST_F(WorkSchedulerTest, RefusesWorkWhileStoppingAndAcceptsItAfterStop)
{
    scheduler.requestStop();
    auto refused = WorkScheduler::Definition(scheduler).name("Late").work([] {}).start();
    EXPECT_FALSE(refused.valid());
    EXPECT_FALSE(refused.running());
    EXPECT_FALSE(refused.finished());
    EXPECT_FALSE(refused.isCurrentThread());
    refused.interrupt();
    refused.join();
    bool called = false;
    refused.onFinished([&](const WorkScheduler::Work&) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_TRUE(logged("Scheduler stopping. Ignoring work : Late"));

    scheduler.stop();
    auto accepted = WorkScheduler::Definition(scheduler).name("Later").work([] {}).start();
    EXPECT_TRUE(accepted.valid());
    accepted.join();
}

// Completion callbacks that take a while must all have run when stop returns.
TEST_F(WorkSchedulerTest, StopInterruptsRunningItemsAndWaitsForTheirCallbacks)
{
    std::atomic<bool> stopReturned{false};
    std::atomic<int> callbacksDone{0};
    std::atomic<int> lateCallbacks{0};
    std::atomic<int> running{0};
    std::vector<WorkScheduler::Work> items;
    for (int i = 0; i < 4; ++i) {
        items.push_back(WorkScheduler::Definition(scheduler)
                            .name("Busy " + std::to_string(i))
                            .interval(hours(1))
                            .work([&] {
                                ++running;
                                for (;;) // busy until interrupted
                                    boost::this_thread::sleep_for(boost::chrono::milliseconds(5));
                            })
                            .start());
        items.push_back(WorkScheduler::Definition(scheduler)
                            .name("Waiting " + std::to_string(i))
                            .delay(hours(1))
                            .work([] {})
                            .start());
    }
    for (auto& item : items)
        item.onFinished([&](const WorkScheduler::Work&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a slow callback the stop must wait for
            if (stopReturned) ++lateCallbacks;
            ++callbacksDone;
        });
    ASSERT_TRUE(eventually([&] { return running == 4; }));
    withinSeconds(10, {}, [&] { scheduler.stop(); });
    stopReturned = true;
    EXPECT_EQ(callbacksDone, 8);
    EXPECT_EQ(lateCallbacks, 0);
    EXPECT_EQ(scheduler.activeCount(), 0);
    for (auto& item : items) EXPECT_TRUE(item.finished());
    EXPECT_FALSE(scheduler.stopping());
}

TEST_F(WorkSchedulerTest, StopFromAWorkItemOrItsCallbackDoesNotWaitForItself)
{
    auto other = WorkScheduler::Definition(scheduler).name("Other").delay(hours(1)).work([] {}).start();
    std::atomic<bool> stopReturned{false};
    std::atomic<bool> continuedAfterStop{false};
    auto stopper = WorkScheduler::Definition(scheduler)
                       .name("Stopper")
                       .work([&] {
                           scheduler.stop();
                           stopReturned = true;
                           continuedAfterStop = other.finished();
                           boost::this_thread::sleep_for(boost::chrono::hours(1)); // interrupted by its own stop
                       })
                       .start();
    withinSeconds(5, {}, [&] { stopper.join(); });
    EXPECT_TRUE(stopReturned);
    EXPECT_TRUE(continuedAfterStop);
    EXPECT_EQ(messagesOf("work[Stopper]"), std::vector<std::string>{"Worker Interrupted"});

    // The same from a completion callback, and two items that stop the scheduler at once.
    std::atomic<int> callbackStops{0};
    std::promise<void> gate;
    std::shared_future<void> both = gate.get_future().share();
    auto quick = WorkScheduler::Definition(scheduler).name("Quick").work([&] { both.wait(); }).start();
    quick.onFinished([&](const WorkScheduler::Work&) {
        scheduler.stop();
        ++callbackStops;
    });
    auto a = WorkScheduler::Definition(scheduler)
                 .name("A")
                 .work([&] {
                     both.wait();
                     scheduler.stop();
                 })
                 .start();
    auto b = WorkScheduler::Definition(scheduler)
                 .name("B")
                 .work([&] {
                     both.wait();
                     scheduler.stop();
                 })
                 .start();
    gate.set_value();
    withinSeconds(5, {}, [&] {
        quick.join();
        a.join();
        b.join();
        scheduler.stop();
    });
    EXPECT_TRUE(eventually([&] { return callbackStops == 1; }));
    EXPECT_EQ(scheduler.activeCount(), 0);
}

// An item stopping the scheduler does not wait for itself, but an outside stop waits for that item too.
TEST_F(WorkSchedulerTest, StopFromOutsideWaitsForAnItemThatIsStoppingToo)
{
    auto slow = WorkScheduler::Definition(scheduler).name("Slow").delay(hours(1)).work([] {}).start();
    // A slow callback: the outside stop is seen waiting for it.
    slow.onFinished([](const WorkScheduler::Work&) { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    std::atomic<bool> inStop{false};
    std::atomic<bool> itemDone{false};
    std::atomic<bool> lateRefused{false};
    auto stopper =
        WorkScheduler::Definition(scheduler)
            .name("Stopper")
            .work([&] {
                inStop = true;
                scheduler.stop();
                // The outside stop still waits: work started now would escape its interruption.
                lateRefused =
                    !WorkScheduler::Definition(scheduler).name("Late").delay(hours(1)).work([] {}).start().valid();
                std::this_thread::sleep_for(std::chrono::milliseconds(100)); // stopping as the outside stop comes
                itemDone = true;
            })
            .start();
    ASSERT_TRUE(eventually([&] { return inStop.load() && scheduler.stopping(); }));
    withinSeconds(5, {}, [&] { scheduler.stop(); });
    EXPECT_TRUE(itemDone);
    EXPECT_TRUE(lateRefused);
    EXPECT_TRUE(stopper.finished());
    EXPECT_TRUE(slow.finished());
    EXPECT_FALSE(scheduler.stopping()) << "the last stop ends the refusal";
}

// The exit code of an item's thread, after the item has finished: a thread-local object that ends only once the
// test lets it. Cleared by the test's scope, so that a failed assertion leaves no thread held.
struct HeldThreadExit {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    bool left = false;

    struct Hold {
        ~Hold()
        {
            HeldThreadExit& held = HeldThreadExit::instance();
            std::unique_lock<std::mutex> lock(held.mutex);
            held.entered = true;
            held.changed.notify_all();
            held.changed.wait_for(lock, std::chrono::seconds(20), [&] { return held.released; });
            held.left = true;
        }
    };
    static HeldThreadExit& instance()
    {
        static HeldThreadExit held;
        return held;
    }
    // On the item's thread: its exit holds.
    static void arm() { thread_local Hold hold; }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [this] { return entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool hasLeft()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return left;
    }
    struct Scope {
        Scope()
        {
            HeldThreadExit& held = instance();
            std::lock_guard<std::mutex> lock(held.mutex);
            held.entered = held.released = held.left = false;
        }
        ~Scope() { instance().release(); }
    };
};

// A stop returns once the threads of the items that ended have left their exit code too (the libraries'
// thread-exit handlers run there): a bounded stop gives up on a thread still there, and a stop waits for it.
TEST_F(WorkSchedulerTest, AStopWaitsForTheThreadsOfEndedItemsToLeave)
{
    testing_support::Watchdog watchdog("a stop waiting for a thread in its exit", std::chrono::seconds(60));
    const HeldThreadExit::Scope held;
    auto item = WorkScheduler::Definition(scheduler).name("Leaving").work(&HeldThreadExit::arm).start();
    withinSeconds(5, {}, [&] { item.join(); });
    ASSERT_TRUE(HeldThreadExit::instance().waitEntered());
    EXPECT_FALSE(scheduler.stopWithin(std::chrono::milliseconds(50))) << "its thread is still in its exit";
    auto stopped = std::async(std::launch::async, [&] { scheduler.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    HeldThreadExit::instance().release();
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(HeldThreadExit::instance().hasLeft());
    EXPECT_TRUE(scheduler.stopWithin(std::chrono::seconds(10))) << "nothing left";
}

// Stops from several threads at once, in rounds, while items end: each stop returns only once every thread of the
// items that ended before it has left its exit code, also those that another stop is joining meanwhile.
TEST_F(WorkSchedulerTest, StopsFromSeveralThreadsAtOnceEachWaitForEveryEndedThread)
{
    testing_support::Watchdog watchdog("stops from several threads", std::chrono::seconds(60));
    static std::atomic<int> threadsOut{0};
    struct SlowExit {
        ~SlowExit()
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // a library's exit code that takes a while
            ++threadsOut;
        }
    };
    constexpr int kItems = 6;
    for (int round = 0; round < 20; ++round) {
        threadsOut = 0;
        for (int i = 0; i < kItems; ++i)
            WorkScheduler::Definition(scheduler).name("Short").work([] { thread_local SlowExit exit; }).start();
        std::atomic<int> outAtReturn[3] = {-1, -1, -1};
        std::vector<std::thread> stoppers;
        for (int s = 0; s < 3; ++s)
            stoppers.emplace_back([&, s] {
                if (s == 0)
                    EXPECT_TRUE(scheduler.stopWithin(std::chrono::seconds(20)));
                else
                    scheduler.stop();
                outAtReturn[s] = threadsOut.load();
            });
        for (auto& stopper : stoppers) stopper.join();
        for (int s = 0; s < 3; ++s) EXPECT_EQ(outAtReturn[s], kItems) << "round " << round << ", stop " << s;
        watchdog.progress();
    }
}

TEST_F(WorkSchedulerTest, CallbacksRegisteredAfterCompletionRunAtOnceOnTheCaller)
{
    auto work = WorkScheduler::Definition(scheduler).work([] {}).start();
    work.join();
    std::thread::id ranOn;
    int calls = 0;
    work.onFinished([&](const WorkScheduler::Work& done) {
        EXPECT_TRUE(done == work);
        ranOn = std::this_thread::get_id();
        ++calls;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(WorkSchedulerTest, JoinWaitsForTheItemToFinish)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto work = WorkScheduler::Definition(scheduler).name("Slow").work([released] { released.wait(); }).start();
    auto joined = std::async(std::launch::async, [&] { work.join(); });
    EXPECT_EQ(joined.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.set_value();
    EXPECT_EQ(joined.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(work.finished());
}

// Handles are read and interrupted by other threads while their items end and release their threads.
TEST_F(WorkSchedulerTest, HandlesAreSafeToUseWhileItemsFinish)
{
    std::atomic<int> callbacks{0};
    std::vector<WorkScheduler::Work> items;
    for (int i = 0; i < 40; ++i)
        items.push_back(WorkScheduler::Definition(scheduler).name("Short").work([] {}).start());
    std::thread poker([&] {
        for (int round = 0; round < 20; ++round)
            for (auto& item : items) {
                item.interrupt();
                (void)item.isCurrentThread();
                (void)item.running();
            }
    });
    for (auto& item : items) item.onFinished([&](const WorkScheduler::Work&) { ++callbacks; });
    scheduler.interruptAll();
    poker.join();
    scheduler.stop();
    EXPECT_EQ(callbacks, 40);
}

TEST_F(WorkSchedulerTest, DestroyingTheSchedulerStopsItsItems)
{
    auto owned = std::make_unique<WorkScheduler>();
    auto work = WorkScheduler::Definition(*owned).name("Forever").interval(hours(1)).work([] {}).start();
    withinSeconds(5, {}, [&] { owned.reset(); });
    EXPECT_TRUE(work.finished());
}

// The owner is dropped by one of the scheduler's own items: every other item has ended when the destructor
// returns, and the item that ran it goes on without touching the freed scheduler (AddressSanitizer).
TEST_F(WorkSchedulerTest, DestroyedOnItsOwnItemWaitsForTheOthersAndLetsThatItemEnd)
{
    auto owned = std::make_unique<WorkScheduler>();
    std::atomic<bool> otherCallbackDone{false};
    auto other = WorkScheduler::Definition(*owned).name("Other").delay(hours(1)).work([] {}).start();
    other.onFinished([&](const WorkScheduler::Work&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a slow callback the destruction must wait for
        otherCallbackDone = true;
    });
    std::atomic<bool> othersDoneAtReturn{false};
    auto dropper = WorkScheduler::Definition(*owned)
                       .name("Dropper")
                       .work([&] {
                           owned.reset();
                           othersDoneAtReturn = otherCallbackDone.load();
                           std::this_thread::sleep_for(std::chrono::milliseconds(20)); // goes on without its owner
                       })
                       .start();
    bool callbackRan = false;
    withinSeconds(5, {}, [&] { dropper.join(); });
    dropper.onFinished([&](const WorkScheduler::Work&) { callbackRan = true; });
    EXPECT_TRUE(othersDoneAtReturn);
    EXPECT_TRUE(dropper.finished());
    EXPECT_TRUE(callbackRan);
}

// A pool that goes before its items: their completion callbacks must not reach it (AddressSanitizer).
TEST_F(WorkSchedulerTest, PoolDestroyedBeforeItsItemsFinish)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto pool = std::make_unique<WorkPool>();
    auto stubborn = WorkScheduler::Definition(scheduler)
                        .name("Stubborn")
                        .work([released] {
                            boost::this_thread::disable_interruption keepGoing;
                            released.wait();
                        })
                        .start();
    pool->add(stubborn);
    pool.reset();
    release.set_value();
    withinSeconds(5, {}, [&] { stubborn.join(); });
    scheduler.stop();
    EXPECT_EQ(scheduler.activeCount(), 0);
}

TEST_F(WorkSchedulerTest, PoolForgetsFinishedItemsAndStopsTheRest)
{
    WorkPool pool;
    auto done = WorkScheduler::Definition(scheduler).work([] {}).start();
    done.join();
    pool.add(done);
    EXPECT_EQ(pool.size(), 0u);
    pool.add(WorkScheduler::Work());
    EXPECT_EQ(pool.size(), 0u);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto shortLived = WorkScheduler::Definition(scheduler).work([released] { released.wait(); }).start();
    pool.add(shortLived);
    std::vector<WorkScheduler::Work> sleepers;
    for (int i = 0; i < 3; ++i) {
        sleepers.push_back(WorkScheduler::Definition(scheduler).delay(hours(1)).work([] {}).start());
        pool.add(sleepers.back());
    }
    EXPECT_EQ(pool.size(), 4u);
    release.set_value();
    shortLived.join();
    EXPECT_TRUE(eventually([&] { return pool.size() == 3; }));

    pool.stopAll();
    EXPECT_EQ(pool.size(), 0u);
    for (auto& sleeper : sleepers) {
        withinSeconds(5, {}, [&] { sleeper.join(); });
        EXPECT_TRUE(sleeper.finished());
    }
    scheduler.stop(); // before the pool goes, as its owners do
}

} // namespace
