// How a Notification hands out its deliveries: never under its own lock, in the order of the values, a lazy value
// that outlives notify(), and an unsubscribe that waits for a delivery running elsewhere.
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/ThreadState.h"
#include "common/Watchdog.h"
#include "core/Lifetime.h"
#include "core/Notification.h"
#include "core/RankedMutex.h"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs deliveries on a thread of its own, in the order they were handed over.
class DeliveryThread {
public:
    DeliveryThread() : thread_([this] { run(); }) {}
    ~DeliveryThread()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    std::function<void(const std::function<void()>&)> dispatcher()
    {
        return [this](const std::function<void()>& delivery) {
            {
                std::lock_guard lock(mutex_);
                pending_.push_back(delivery);
            }
            changed_.notify_all();
        };
    }
    bool idle()
    {
        std::lock_guard lock(mutex_);
        return pending_.empty() && !running_;
    }

private:
    void run()
    {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || !pending_.empty(); });
            if (pending_.empty()) return;
            auto next = std::move(pending_.front());
            pending_.pop_front();
            running_ = true;
            lock.unlock();
            next();
            lock.lock();
            running_ = false;
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> pending_;
    bool running_ = false;
    bool stop_ = false;
    std::thread thread_;
};

// Queues the deliveries handed to it until runAll(). The first hand-off made on the held thread waits until the
// rival has handed one over too, or waits in a futex before it reached the dispatcher: in the object's turn, when
// the object takes one, since nothing else there blocks.
class HeldHandOff {
public:
    std::function<void(const std::function<void()>&)> dispatcher()
    {
        return [this](const std::function<void()>& delivery) {
            const pid_t self = testing_support::threadId();
            if (self == rival_) rivalEntered_ = true;
            if (self == held_ && !holding_.exchange(true)) waitForRival();
            {
                std::lock_guard lock(mutex_);
                queue_.push_back(delivery);
            }
            if (self == rival_) rivalHandedOver_ = true;
        };
    }
    void holdOnThisThread() { held_ = testing_support::threadId(); }
    // Runs the call once the held thread holds its hand-off.
    void asRivalOnceHeld(const std::function<void()>& call)
    {
        testing_support::eventually([&] { return holding_.load(); }, 10s, 1ms);
        rival_ = testing_support::threadId();
        calling_ = true;
        call();
    }
    bool metRival() const { return metRival_; }
    void runAll()
    {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty()) return;
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            next();
        }
    }

private:
    void waitForRival()
    {
        metRival_ = testing_support::eventually(
            [&] {
                if (!calling_) return false;
                if (rivalHandedOver_) return true;
                // Read in this order: blocked while it had not reached the dispatcher.
                const bool blocked = testing_support::blockedInFutex(rival_);
                return blocked && !rivalEntered_;
            },
            10s, 1ms);
    }

    std::atomic<pid_t> held_{0}, rival_{0};
    std::atomic<bool> holding_{false}, calling_{false}, rivalEntered_{false}, rivalHandedOver_{false};
    std::atomic<bool> metRival_{false};
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

// What one subscriber received, in order.
struct Seen {
    std::vector<std::pair<int, int>> values;
};

std::function<void(int, int)> record(const std::shared_ptr<Seen>& seen)
{
    return [seen](int notifier, int value) { seen->values.emplace_back(notifier, value); };
}

} // namespace

// Delivered at once, a callback runs with no lock of the object held: it may take part in the same object, and a
// blocking point inside it passes the lock check.
TEST(NotificationDelivery, ACallbackRunsOutsideTheObjectsLock)
{
    testing_support::withinSeconds(20, {}, [] {
        Notification<void(int)> n([](const std::function<void()>& d) { d(); }, true);
        std::vector<int> seen;
        std::function<void()> unsubscribeInner;
        auto unsubscribe = n.subscribe([&](int v) {
            Kestrion::AssertNoLockHeld("a subscriber");
            seen.push_back(v);
            if (v == 1) {
                n.notify(2); // re-entered from inside a delivery
                unsubscribeInner = n.subscribe([&](int w) { seen.push_back(100 + w); });
            }
        });
        n.notify(1);
        unsubscribeInner();
        unsubscribe();
        EXPECT_EQ(seen, (std::vector<int>{1, 2, 102}));
    });
}

// notify() keeps the producer of a lazy value: a queued delivery computes it after the object passed in is gone.
TEST(NotificationDelivery, ALazyValueOutlivesTheObjectPassedToNotify)
{
    std::deque<std::function<void()>> queue;
    Notification<void(const std::vector<int>&)> n([&](const std::function<void()>& d) { queue.push_back(d); },
                                                  /*remember*/ true);
    std::vector<std::size_t> sizes;
    n.subscribe([&](const std::vector<int>& v) { sizes.push_back(v.size()); });
    auto values = std::make_shared<std::vector<int>>(std::vector<int>{1, 2, 3});
    {
        auto lazy = std::make_unique<lazy_reference<const std::vector<int>>>([values] { return *values; });
        n.notify(std::cref(*lazy));
        lazy.reset();
        // Overwrites what the freed object held, should anything still point at it.
        auto filler = std::make_unique<lazy_reference<const std::vector<int>>>([] { return std::vector<int>{}; });
        values->push_back(4);
        n.subscribe([&](const std::vector<int>& v) { sizes.push_back(10 + v.size()); }); // replays it later
        while (!queue.empty()) {
            auto next = std::move(queue.front());
            queue.pop_front();
            next();
        }
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 14})) << "computed when each delivery runs";
}

// Unsubscribed from another thread while its delivery runs, unsubscribe() returns only after the delivery left,
// and no queued delivery of it runs afterwards. From inside its own delivery it returns at once.
TEST(NotificationDelivery, UnsubscribeWaitsForARunningDeliveryAndNoneFollows)
{
    testing_support::withinSeconds(30, {}, [] {
        DeliveryThread thread;
        Notification<void(int)> n(thread.dispatcher());
        std::atomic<bool> inside{false}, release{false}, returned{false}, returnedDuringDelivery{false};
        std::atomic<int> calls{0};
        auto unsubscribe = n.subscribe([&](int) {
            ++calls;
            inside = true;
            testing_support::eventually([&] { return release.load(); }, 10s);
            // The unsubscriber had its chance to return while this delivery still runs.
            if (testing_support::eventually([&] { return returned.load(); }, 300ms)) returnedDuringDelivery = true;
        });
        n.notify(1);
        n.notify(2); // queued behind the first
        ASSERT_TRUE(testing_support::eventually([&] { return inside.load(); }, 10s));
        std::thread unsubscriber([&] {
            unsubscribe();
            returned = true;
        });
        release = true;
        unsubscriber.join();
        EXPECT_TRUE(testing_support::eventually([&] { return thread.idle(); }, 10s));
        EXPECT_FALSE(returnedDuringDelivery.load());
        n.notify(3);
        EXPECT_TRUE(testing_support::eventually([&] { return thread.idle(); }, 10s));
        EXPECT_EQ(calls.load(), 1) << "the queued delivery and later ones never ran";

        // From inside its own delivery: returns at once, and nothing more is delivered to it.
        std::atomic<int> selfCalls{0};
        std::function<void()> unsubscribeSelf;
        std::mutex handleMutex;
        auto handle = n.subscribe([&](int) {
            ++selfCalls;
            std::function<void()> own;
            {
                std::lock_guard lock(handleMutex);
                own = std::exchange(unsubscribeSelf, nullptr);
            }
            if (own) own();
        });
        {
            std::lock_guard lock(handleMutex);
            unsubscribeSelf = std::move(handle);
        }
        n.notify(4);
        n.notify(5);
        EXPECT_TRUE(testing_support::eventually([&] { return thread.idle(); }, 10s));
        EXPECT_EQ(selfCalls.load(), 1);
    });
}

// Notifiers, subscribers and unsubscribers on several threads at once, in rounds, delivered at once and on a
// delivery thread; some subscribers end themselves from inside a delivery. No callback runs after its
// unsubscribe() returned, and each notifier's deliveries to a steady subscriber keep their order.
TEST(NotificationDelivery, NoDeliveryAfterUnsubscribeFromSeveralThreadsInRounds)
{
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "delivery thread" : "immediate");
        testing_support::withinSeconds(120, {}, [queued] {
            auto thread = std::make_unique<DeliveryThread>();
            auto dispatcher = queued ? Notification<void(int, int)>::Dispatcher(thread->dispatcher())
                                     : Notification<void(int, int)>::Dispatcher([](const auto& d) { d(); });
            Notification<void(int, int)> n(dispatcher, true);
            std::atomic<int> late{0}, outOfOrder{0};
            std::vector<int> lastSeen(2, -1);
            std::mutex lastMutex;
            auto unsubscribeSteady = n.subscribe([&](int notifier, int value) {
                std::lock_guard lock(lastMutex);
                if (value <= lastSeen[notifier]) ++outOfOrder;
                lastSeen[notifier] = value;
            });
            for (int round = 0; round < 5; ++round) {
                std::vector<std::thread> threads;
                for (int notifier = 0; notifier < 2; ++notifier)
                    threads.emplace_back([&, notifier, round] {
                        for (int i = 0; i < 500; ++i) n.notify(notifier, round * 1000 + i);
                    });
                for (int t = 0; t < 3; ++t)
                    threads.emplace_back([&, t] {
                        for (int i = 0; i < 100; ++i) {
                            auto gone = std::make_shared<std::atomic<bool>>(false);
                            if (t == 0) {
                                // Ends itself from inside its first delivery.
                                auto handle = std::make_shared<std::function<void()>>();
                                auto handleMutex = std::make_shared<std::mutex>();
                                auto unsubscribe = n.subscribe([&late, gone, handle, handleMutex](int, int) {
                                    if (*gone) ++late;
                                    std::function<void()> own;
                                    {
                                        std::lock_guard lock(*handleMutex);
                                        own = std::exchange(*handle, nullptr);
                                    }
                                    if (own) {
                                        own();
                                        *gone = true;
                                    }
                                });
                                std::lock_guard lock(*handleMutex);
                                *handle = std::move(unsubscribe);
                            } else {
                                auto unsubscribe = n.subscribe([&late, gone](int, int) {
                                    if (*gone) ++late;
                                });
                                std::this_thread::yield();
                                unsubscribe();
                                *gone = true;
                            }
                        }
                    });
                for (auto& t : threads) t.join();
                EXPECT_TRUE(testing_support::eventually([&] { return thread->idle(); }, 30s));
            }
            unsubscribeSteady();
            thread.reset();
            EXPECT_EQ(late.load(), 0);
            EXPECT_EQ(outOfOrder.load(), 0);
        });
    }
}

// Unsubscribed while its delivery runs on another thread for longer than the wait's report interval, unsubscribe()
// still returns only after the delivery left, reporting each interval meanwhile: the owner may then free what the
// callback uses.
TEST(NotificationDelivery, UnsubscribeWaitsForADeliveryLongerThanItsReportInterval)
{
    testing_support::withinSeconds(60, {}, [] {
        testing_support::LogCapture log(Log::ERROR);
        Kestrion::Lifetime::SetReportInterval(20ms);
        DeliveryThread thread;
        Notification<void(int)> n(thread.dispatcher());
        auto owner = std::make_unique<std::vector<int>>(); // what the callback uses, freed once unsubscribed
        std::atomic<bool> inside{false}, returned{false}, touchedAfterReturn{false};
        auto unsubscribe = n.subscribe([&, used = owner.get()](int value) {
            inside = true;
            // Outlasts two report intervals of the unsubscribe running meanwhile.
            testing_support::eventually(
                [] { return testing_support::LogCapture::countContaining("still waiting") >= 2; }, 10s);
            if (returned) touchedAfterReturn = true;
            used->push_back(value);
        });
        n.notify(1);
        ASSERT_TRUE(testing_support::eventually([&] { return inside.load(); }, 10s));
        std::thread unsubscriber([&] {
            unsubscribe();
            returned = true;
            owner.reset();
        });
        unsubscriber.join();
        EXPECT_TRUE(testing_support::eventually([&] { return thread.idle(); }, 10s));
        EXPECT_FALSE(touchedAfterReturn.load());
        EXPECT_GE(testing_support::LogCapture::countContaining("an unsubscribe from a notification"), 2);
        Kestrion::Lifetime::SetReportInterval(10s);
    });
}

// Two objects notified from each other's callbacks, on two threads at once, would each wait for the other's turn:
// the rank check refuses a turn taken inside another and names both notifiers. The alarm turns a hang into a death
// of another kind.
TEST(NotificationDeathTest, TurnsOfTwoObjectsNotifiedFromEachOthersCallbacksAbortNamingBoth)
{
    if (!Kestrion::kLockRankCheck)
        GTEST_SKIP() << "the rank check runs in debug and sanitizer builds, and with KESTRION_LOCK_RANK_CHECK";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            alarm(20);
            Notification<void()> first;
            Notification<void()> second;
            std::latch inside(2); // each thread holds its first turn before it notifies the other object
            first.subscribe([&] {
                inside.arrive_and_wait();
                second.notify();
            });
            second.subscribe([&] {
                inside.arrive_and_wait();
                first.notify();
            });
            std::thread other([&] { second.notify(); });
            first.notify();
            other.join();
        },
        "lock order violation: taking NotificationTurn at .*NotificationDelivery_test.cpp:[0-9]+ .* while holding "
        "NotificationTurn taken at .*NotificationDelivery_test.cpp:[0-9]+");
}

// A hand-off held while another thread notifies the same remembered object: a notify's first delivery, or the
// replay of a subscribe. Once the rival has handed its own deliveries over, or waits in the object for its turn,
// the held one goes on. Each subscriber receives each notifier's values in their order and ends on the value the
// object remembers, replays included.
TEST(NotificationDelivery, EverySubscriberEndsOnTheRememberedValueWhileNotifiesAndSubscribesRace)
{
    for (bool heldReplay : {false, true}) {
        testing_support::withinSeconds(60, {}, [heldReplay] {
            SCOPED_TRACE(heldReplay ? "a replay held" : "a notify held");
            HeldHandOff handOffs;
            Notification<void(int, int)> n(handOffs.dispatcher(), /*remember*/ true);
            auto steady = std::make_shared<Seen>(), late = std::make_shared<Seen>(), last = std::make_shared<Seen>();
            UnsubscribeList unsubscribes;
            unsubscribes.add(n.subscribe(record(steady)));
            if (heldReplay) n.notify(0, 1);
            std::function<void()> unsubscribeLate;
            std::thread held([&] {
                handOffs.holdOnThisThread();
                if (heldReplay)
                    unsubscribeLate = n.subscribe(record(late));
                else
                    n.notify(0, 1);
            });
            std::thread rival([&] { handOffs.asRivalOnceHeld([&] { n.notify(heldReplay ? 0 : 1, 2); }); });
            held.join();
            rival.join();
            if (unsubscribeLate) unsubscribes.add(std::move(unsubscribeLate));
            EXPECT_TRUE(handOffs.metRival()) << "the rival neither handed over nor waited for its turn";
            unsubscribes.add(n.subscribe(record(last)));
            handOffs.runAll();

            ASSERT_EQ(last->values.size(), 1u) << "the replay";
            EXPECT_EQ(last->values.front(), std::make_pair(heldReplay ? 0 : 1, 2));
            for (const auto& seen : heldReplay ? std::vector{steady, late} : std::vector{steady}) {
                ASSERT_FALSE(seen->values.empty());
                EXPECT_EQ(seen->values.back(), last->values.front()) << "ends on the remembered value";
                std::pair<int, int> previous[2] = {{0, -1}, {1, -1}};
                for (const auto& value : seen->values) {
                    EXPECT_GT(value.second, previous[value.first].second) << "in the order of the notifier's values";
                    previous[value.first] = value;
                }
            }
        });
    }
}
