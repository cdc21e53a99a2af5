// The one lifecycle of background workers: start, stop from any thread (the body's own included), bounded joins,
// shut.
#include "platform/Worker.h"

#include "common/Eventually.h"
#include "common/ThreadState.h"
#include "common/Watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Kestrion::Worker;
using testing_support::eventually;

namespace {

// A body that waits until its worker is asked to stop, by the wake.
struct WaitingBody {
    std::mutex mutex;
    std::condition_variable woken;
    bool wake = false;
    std::atomic<int> runs{0};

    std::function<void()> body(Worker& worker)
    {
        return [this, &worker] {
            ++runs;
            std::unique_lock lock(mutex);
            woken.wait_for(lock, 30s, [&] { return wake || worker.stopRequested(); });
            wake = false;
        };
    }
    std::function<void()> waker()
    {
        return [this] {
            std::lock_guard lock(mutex);
            wake = true;
            woken.notify_all();
        };
    }
};

TEST(Worker, RunsStopsWithoutBlockingAndJoinsWithABound)
{
    WorkScheduler scheduler;
    Worker worker(scheduler, "test");
    WaitingBody waiting;
    EXPECT_TRUE(worker.join(0ms)) << "nothing runs yet";
    ASSERT_TRUE(worker.start(waiting.body(worker), waiting.waker()));
    EXPECT_FALSE(worker.start([] {})) << "one body at a time";
    ASSERT_TRUE(eventually([&] { return waiting.runs == 1; }));
    EXPECT_EQ(worker.state(), Worker::State::Running);
    EXPECT_FALSE(worker.join(20ms)) << "the body waits for its stop";
    worker.requestStop();
    EXPECT_TRUE(worker.join(10s));
    EXPECT_EQ(worker.state(), Worker::State::Stopped);
    EXPECT_FALSE(worker.alive());
    // Started again once stopped; a shut worker refuses.
    ASSERT_TRUE(worker.start(waiting.body(worker), waiting.waker()));
    worker.shut();
    EXPECT_TRUE(worker.join(10s));
    EXPECT_EQ(worker.state(), Worker::State::Shut);
    EXPECT_FALSE(worker.start([] {}));
    EXPECT_EQ(waiting.runs, 2);
}

TEST(Worker, AStopAskedRightAfterTheStartIsNotLost)
{
    WorkScheduler scheduler;
    std::mutex mutex;
    for (int round = 0; round < 50; ++round) {
        Worker worker(scheduler, "test");
        std::atomic<bool> sawStop{false};
        // The body looks only once the stop was asked, however early its item runs.
        std::unique_lock<std::mutex> asking(mutex);
        ASSERT_TRUE(worker.start([&] {
            const std::lock_guard<std::mutex> asked(mutex);
            sawStop = worker.stopRequested();
        }));
        worker.requestStop();
        asking.unlock();
        ASSERT_TRUE(worker.join(10s));
        EXPECT_TRUE(sawStop) << "round " << round;
    }
}

TEST(Worker, TheBodyStopsItselfAndAnotherThreadJoins)
{
    WorkScheduler scheduler;
    Worker worker(scheduler, "test");
    ASSERT_TRUE(worker.start([&] {
        worker.requestStop();
        EXPECT_TRUE(worker.onOwnThread());
        EXPECT_TRUE(worker.stopRequested());
    }));
    EXPECT_TRUE(worker.join(10s));
    EXPECT_FALSE(worker.onOwnThread());
    EXPECT_EQ(worker.state(), Worker::State::Stopped);
}

// A join waits for the body that ran when it was called: a start right after that body's end does not hold it.
TEST(Worker, AJoinEndsWithItsBodyThoughTheNextOneHasStarted)
{
    WorkScheduler scheduler;
    Worker worker(scheduler, "test");
    for (int round = 0; round < 20; ++round) {
        WaitingBody first, second;
        ASSERT_TRUE(worker.start(first.body(worker), first.waker()));
        std::atomic<pid_t> joinerId{0};
        std::promise<bool> joined;
        std::future<bool> answer = joined.get_future();
        std::thread joiner([&] {
            joinerId = testing_support::threadId();
            joined.set_value(worker.join(10s));
        });
        ASSERT_TRUE(eventually([&] { return joinerId != 0 && testing_support::blockedInFutex(joinerId); }));
        worker.requestStop();
        while (!worker.start(second.body(worker), second.waker())) std::this_thread::yield();
        EXPECT_EQ(answer.wait_for(10s), std::future_status::ready) << "round " << round;
        worker.requestStop();
        joiner.join();
        EXPECT_TRUE(answer.get()) << "round " << round;
        EXPECT_TRUE(worker.join(10s));
    }
}

// A stop that waits: from other threads, several at once, it returns once the body has ended; from the body
// itself it only asks, and the body ends after it returns.
TEST(Worker, AStopAndJoinWaitsFromOtherThreadsAndOnlyAsksOnItsOwn)
{
    testing_support::withinSeconds(120, {}, [] {
        WorkScheduler scheduler;
        Worker worker(scheduler, "test");
        for (int round = 0; round < 20; ++round) {
            WaitingBody waiting;
            ASSERT_TRUE(worker.start(waiting.body(worker), waiting.waker()));
            std::atomic<int> ended{0};
            std::vector<std::thread> stoppers;
            for (int t = 0; t < 3; ++t)
                stoppers.emplace_back([&] {
                    if (worker.stopAndJoin(10s) && !worker.alive()) ++ended;
                });
            for (std::thread& stopper : stoppers) stopper.join();
            EXPECT_EQ(ended, 3) << "round " << round;
            EXPECT_EQ(worker.state(), Worker::State::Stopped);
        }
        std::promise<bool> answer;
        std::atomic<bool> sawStop{false};
        ASSERT_TRUE(worker.start([&] {
            answer.set_value(worker.stopAndJoin(10s));
            sawStop = worker.stopRequested();
        }));
        auto answered = answer.get_future();
        ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(answered.get()) << "the body has not ended while it asks";
        EXPECT_TRUE(worker.join(10s));
        EXPECT_TRUE(sawStop);
    });
}

// A body that stops its worker and starts it again (a stop and a start inside its own call): the new body follows
// on the same item once the current one returns, and a stop asked before then drops it.
TEST(Worker, AStartOnTheBodysThreadWhileItStopsIsTheNextBody)
{
    WorkScheduler scheduler;
    Worker worker(scheduler, "test");
    WaitingBody waiting;
    std::atomic<bool> toEnd{false}, startedFirst{false};
    ASSERT_TRUE(worker.start([&] {
        worker.requestStop();
        EXPECT_TRUE(worker.start(waiting.body(worker), waiting.waker()));
        EXPECT_EQ(worker.state(), Worker::State::Running);
        toEnd = worker.stopRequested();
        startedFirst = waiting.runs == 0;
    }));
    ASSERT_TRUE(eventually([&] { return waiting.runs == 1; }));
    EXPECT_TRUE(toEnd) << "the body that started the next one is to end";
    EXPECT_TRUE(startedFirst) << "the next body waits for it";
    EXPECT_TRUE(worker.alive());
    EXPECT_FALSE(worker.join(20ms)) << "the next body runs";
    worker.requestStop();
    EXPECT_TRUE(worker.join(10s));
    EXPECT_EQ(worker.state(), Worker::State::Stopped);

    std::atomic<bool> ran{false};
    ASSERT_TRUE(worker.start([&] {
        worker.requestStop();
        worker.start([&] { ran = true; });
        worker.requestStop();
    }));
    EXPECT_TRUE(worker.join(10s));
    EXPECT_FALSE(ran);
    EXPECT_EQ(worker.state(), Worker::State::Stopped);
}

TEST(WorkerDeathTest, AJoinOnTheWorkersOwnThreadIsRefused)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            WorkScheduler scheduler;
            Worker worker(scheduler, "test");
            std::promise<void> done;
            worker.start([&] {
                worker.join(1s);
                done.set_value();
            });
            done.get_future().wait_for(10s);
        },
        "joined from its own thread");
}

TEST(Worker, TheBodyMayEndItsOwnerAndTheOwnersSchedulerWaitsForIt)
{
    WorkScheduler scheduler;
    std::promise<void> ended;
    auto worker = std::make_shared<std::unique_ptr<Worker>>(std::make_unique<Worker>(scheduler, "test"));
    ASSERT_TRUE((*worker)->start([worker, &ended] {
        worker->reset(); // the owner goes from its worker's own thread: the destructor does not wait for itself
        ended.set_value();
    }));
    EXPECT_EQ(ended.get_future().wait_for(10s), std::future_status::ready);
    scheduler.stop();
    EXPECT_EQ(scheduler.activeCount(), 0);
}

// Starts, stops, shuts and joins from several threads at once, in rounds: every call returns, at most one body
// runs at a time, and a join that says the body ended is right.
TEST(Worker, StartStopAndJoinFromSeveralThreadsAtOnce)
{
    testing_support::withinSeconds(120, {}, [] {
        WorkScheduler scheduler;
        for (int round = 0; round < 40; ++round) {
            Worker worker(scheduler, "test");
            std::atomic<int> inside{0}, most{0};
            const auto body = [&] {
                const int now = ++inside;
                int seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                while (!worker.stopRequested()) std::this_thread::yield();
                --inside;
            };
            std::vector<std::thread> threads;
            for (int t = 0; t < 4; ++t)
                threads.emplace_back([&, t] {
                    for (int i = 0; i < 20; ++i) {
                        worker.start(body);
                        if ((i + t) % 3 == 0) worker.requestStop();
                        if ((i + t) % 3 == 1) worker.join(5ms);
                    }
                    worker.requestStop();
                });
            for (std::thread& thread : threads) thread.join();
            worker.shut();
            EXPECT_TRUE(worker.join(10s)) << "round " << round;
            EXPECT_EQ(inside, 0);
            EXPECT_LE(most, 1) << "round " << round;
        }
    });
}

} // namespace
