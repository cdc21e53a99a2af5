#include "common/Eventually.h"
#include "core/Exception.h"
#include "core/Notification.h"
#include "core/Notifications.h"
#include "model/ApplicationStatus.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "model/Location.h"
#include "model/NotificationSource.h"
#include "model/ProjectMap.h"
#include "model/Site.h"
#include "model/TaskMap.h"
#include "model/mru_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Keeps deliveries until the test runs them.
struct Queue {
    std::deque<std::function<void()>> pending;
    std::function<void(const std::function<void()>&)> dispatcher()
    {
        return [this](const std::function<void()>& delivery) { pending.push_back(delivery); };
    }
    void runAll()
    {
        while (!pending.empty()) {
            auto next = std::move(pending.front());
            pending.pop_front();
            next();
        }
    }
};

enum class Colour { Red = 2, Green = 7 };
enum Plain { PlainValue = 9 };

} // namespace

TEST(Notification, RememberedValueReplaysOnceToEachNewSubscriber)
{
    for (bool queued : {false, true}) {
        SCOPED_TRACE(queued ? "queued" : "immediate");
        Queue queue;
        Notification<void(int)> remembered = queued
            ? Notification<void(int)>(queue.dispatcher(), true)
            : Notification<void(int)>([](const std::function<void()>& d) { d(); }, true);
        std::vector<int> early, late;
        remembered.subscribe([&](int v) { early.push_back(v); });
        queue.runAll();
        EXPECT_TRUE(early.empty()) << "nothing to replay before the first notification";

        remembered.notify(1);
        remembered.notify(2);
        queue.runAll();
        remembered.subscribe([&](int v) { late.push_back(v); });
        queue.runAll();
        EXPECT_EQ(early, (std::vector<int>{1, 2}));
        EXPECT_EQ(late, std::vector<int>{2});
    }

    // Without the flag a late subscriber waits for the next notification; no subscribers, no dispatch.
    int dispatched = 0;
    Notification<void(int)> plain([&](const std::function<void()>& d) {
        ++dispatched;
        d();
    });
    plain.notify(5);
    EXPECT_EQ(dispatched, 0);
    std::vector<int> got;
    plain.subscribe([&](int v) { got.push_back(v); });
    EXPECT_TRUE(got.empty());
    plain.notify(6);
    EXPECT_EQ(got, std::vector<int>{6});
}

TEST(Notification, UnsubscribeBeforeQueuedDeliverySkipsOnlyThatSubscriber)
{
    Queue queue;
    Notification<void(const std::string&)> n(queue.dispatcher());
    std::vector<std::string> a, b;
    auto unsubscribeA = n.subscribe([&](const std::string& s) { a.push_back(s); });
    n.subscribe([&](const std::string& s) { b.push_back(s); }); // handle dropped: stays subscribed

    std::string text = "first";
    n.notify(text);
    text = "changed after notify";
    EXPECT_EQ(queue.pending.size(), 2u);
    unsubscribeA();
    queue.runAll();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b, std::vector<std::string>{"first"}) << "each delivery keeps its own copy of the arguments";

    n.notify(std::string("second"));
    queue.runAll();
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b, (std::vector<std::string>{"first", "second"}));
}

// Notifiers, subscribers and unsubscribers on several threads, deliveries run at once and on a worker thread:
// with immediate delivery no callback runs after its unsubscribe returned.
TEST(Notification, ConcurrentNotifySubscribeAndUnsubscribe)
{
    for (bool worker : {false, true}) {
        SCOPED_TRACE(worker ? "worker thread" : "immediate");
        std::mutex queueMutex;
        std::deque<std::function<void()>> queue;
        auto dispatcher = worker ? Notification<void(int)>::Dispatcher([&](const std::function<void()>& d) {
            std::lock_guard lock(queueMutex);
            queue.push_back(d);
        })
                                 : Notification<void(int)>::Dispatcher([](const std::function<void()>& d) { d(); });
        std::atomic<int> late{0}, delivered{0};
        std::atomic<bool> stop{false};
        {
            Notification<void(int)> n(dispatcher, true);
            std::thread runner([&] {
                while (!stop) {
                    std::function<void()> next;
                    {
                        std::lock_guard lock(queueMutex);
                        if (!queue.empty()) {
                            next = std::move(queue.front());
                            queue.pop_front();
                        }
                    }
                    if (next) next();
                }
            });
            // One subscriber stays for the whole run, so deliveries reach someone whatever the interleaving.
            std::atomic<int> steady{0};
            auto unsubscribeSteady = n.subscribe([&](int) { ++steady; });
            std::vector<std::thread> threads;
            threads.emplace_back([&] {
                for (int i = 0; i < 2000; ++i) n.notify(i);
            });
            for (int t = 0; t < 3; ++t)
                threads.emplace_back([&] {
                    for (int i = 0; i < 300; ++i) {
                        auto gone = std::make_shared<std::atomic<bool>>(false);
                        auto unsubscribe = n.subscribe([&, gone](int) {
                            if (*gone) ++late;
                            ++delivered;
                        });
                        std::this_thread::yield();
                        unsubscribe();
                        *gone = true;
                    }
                });
            for (auto& thread : threads) thread.join();
            // The worker drains what was queued.
            EXPECT_TRUE(testing_support::eventually(
                [&] {
                    std::lock_guard lock(queueMutex);
                    return queue.empty();
                },
                std::chrono::seconds(10)));
            stop = true;
            runner.join();
            unsubscribeSteady();
            EXPECT_EQ(2000, steady.load());
        }
        if (!worker) {
            EXPECT_EQ(0, late.load());
        }
    }
}

TEST(Notification, ThrowingSubscriberStopsTheRestAndReachesTheNotifier)
{
    Notification<void()> n;
    std::vector<int> calls;
    bool throwOnce = true;
    n.subscribe([&] { calls.push_back(1); });
    n.subscribe([&] {
        calls.push_back(2);
        if (std::exchange(throwOnce, false)) {
            throw std::runtime_error("subscriber failed");
        }
    });
    n.subscribe(std::function<void()>()); // empty: never called
    n.subscribe([&] { calls.push_back(3); });

    EXPECT_THROW(n.notify(), std::runtime_error);
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
    calls.clear();
    n.notify(); // the mutex was released on the way out
    EXPECT_EQ(calls, (std::vector<int>{1, 2, 3}));
}

TEST(Notification, ArgumentConversionsAndLazyValues)
{
    Notification<void(unsigned int, Colour)> n;
    std::vector<std::pair<unsigned int, Colour>> got;
    n.subscribe([&](unsigned int v, Colour c) { got.emplace_back(v, c); });
    n.notify(4, Colour::Green);
    n.notify(Colour::Red, 2); // a scoped enumeration for unsigned int, an int for an enumeration
    n.notify(PlainValue, Colour::Red);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], std::make_pair(4u, Colour::Green));
    EXPECT_EQ(got[1], std::make_pair(2u, Colour::Red));
    EXPECT_EQ(got[2].first, 9u);

    // A lazy list is computed when each callback runs, once per subscriber.
    Notification<void(const Kestrion::TaskMap&)> tasks;
    int computed = 0;
    std::vector<std::size_t> sizes;
    tasks.subscribe([&](const Kestrion::TaskMap& m) { sizes.push_back(m.size()); });
    tasks.subscribe([&](const Kestrion::TaskMap& m) { sizes.push_back(m.size()); });
    auto lazy = std::make_shared<lazy_reference<const Kestrion::TaskMap>>([&] {
        ++computed;
        Kestrion::TaskMap m;
        for (int i = 0; i <= computed; ++i) {
            Kestrion::Task t;
            t.id = 100 + i;
            m.insert(t);
        }
        return m;
    });
    tasks.notify(std::ref(*lazy));
    EXPECT_EQ(computed, 2);
    EXPECT_EQ(sizes, (std::vector<std::size_t>{2, 3}));
}

TEST(Notification, UnsubscribeListCallsEachOnce)
{
    Notification<void()> n;
    int calls = 0;
    {
        UnsubscribeList list;
        list.add(n.subscribe([&] { ++calls; }));
        list.add(n.subscribe([&] { ++calls; }));
        list.add({});
        n.notify();
        EXPECT_EQ(calls, 2);
    }
    n.notify();
    EXPECT_EQ(calls, 2);

    auto unsubscribe = n.subscribe([&] { ++calls; });
    unsubscribe();
    unsubscribe(); // a stray second call is harmless
    n.notify();
    EXPECT_EQ(calls, 2);
}

// A remembered object over the main-thread dispatcher, as the globals are; its own, so that the subscriber whose
// replay failed leaves with it and the test runs again the same.
TEST(Notifications, DeliverThroughTheInstalledExecutor)
{
    using Kestrion::ApplicationStatus;
    ASSERT_EQ(Kestrion::GetMainThreadExecutor(), nullptr);
    Kestrion::ApplicationStatusChanging.notify(ApplicationStatus::LoggedIn); // no subscriber: fine

    Notification<void(ApplicationStatus)> changed(&Kestrion::PostToMainThread, /*remember*/ true);
    std::vector<ApplicationStatus> got;
    // Remembers: a subscriber replays at once, which needs the platform.
    changed.notify(ApplicationStatus::Started);
    EXPECT_THROW(changed.subscribe([&](ApplicationStatus s) { got.push_back(s); }), Exception::NoPlatformError);

    static std::atomic<int> executed{0};
    executed = 0;
    Kestrion::SetMainThreadExecutor([](std::function<void()> call) {
        ++executed;
        call();
    });
    auto unsubscribe = changed.subscribe([&](ApplicationStatus s) { got.push_back(s); });
    // The subscriber that failed to replay stays subscribed as well, so both now hear about log-in.
    changed.notify(ApplicationStatus::LoggedIn);
    EXPECT_EQ(got, (std::vector<ApplicationStatus>{ApplicationStatus::Started, ApplicationStatus::LoggedIn,
                                                   ApplicationStatus::LoggedIn}));
    EXPECT_EQ(executed.load(), 3);
    unsubscribe();
    Kestrion::SetMainThreadExecutor(nullptr);
    EXPECT_EQ(Kestrion::ToString(4294967295u), "4294967295");
}

// The globals take the records of the model as their arguments (a lazy project list among them).
TEST(Notifications, GlobalsAcceptTheirRecords)
{
    Kestrion::SetMainThreadExecutor([](std::function<void()> call) { call(); });
    std::vector<std::string> seen;
    UnsubscribeList subscriptions;
    subscriptions.add(Kestrion::ProjectsChanged.subscribe(
        [&](const Kestrion::ProjectMap& projects, const Kestrion::Project& current) {
            seen.push_back(std::to_string(projects.size()) + " " + current.name);
        }));
    subscriptions.add(
        Kestrion::ActiveProjectChanged.subscribe([&](const Kestrion::Project& p, const Kestrion::Task& t,
                                                     const Kestrion::LimitInfo&, const Kestrion::BreakInfo& b) {
            seen.push_back(p.name + "/" + t.summary + "/" + std::to_string(b.break_id));
        }));
    subscriptions.add(Kestrion::ProjectMRUChanged.subscribe([&](const mru_list<unsigned int, 5>& recent) {
        seen.push_back("mru " + std::to_string(recent.size()) + " first " + std::to_string(*recent.begin()));
    }));
    subscriptions.add(Kestrion::SiteEntered.subscribe(
        [&](const Kestrion::Site& site, const Kestrion::Location&) { seen.push_back("site " + site.name); }));
    subscriptions.add(Kestrion::TimeDiscarded.subscribe(
        [&](const boost::posix_time::time_duration& d, Kestrion::NotificationSource why) {
            seen.push_back(std::to_string(d.total_seconds()) + " " + std::to_string(static_cast<int>(why)));
        }));

    Kestrion::ProjectMap projects;
    for (uint32_t id : {1u, 2u}) {
        Kestrion::Project p;
        p.id = id;
        projects.insert(p);
    }
    lazy_reference<const Kestrion::ProjectMap> lazy([&] { return projects; });
    Kestrion::Project current;
    current.name = "Current";
    Kestrion::ProjectsChanged.notify(std::ref(lazy), current);
    Kestrion::ActiveProjectChanged.notify(current, Kestrion::Task(), Kestrion::LimitInfo(), Kestrion::BreakInfo());
    mru_list<unsigned int, 5> recent;
    for (unsigned int id : {1u, 2u, 3u, 4u, 5u, 6u, 3u}) {
        recent.push_front(id);
    }
    Kestrion::ProjectMRUChanged.notify(recent);
    Kestrion::Site site;
    site.name = "Depot";
    Kestrion::SiteEntered.notify(site, Kestrion::Location());
    Kestrion::TimeDiscarded.notify(boost::posix_time::seconds(90), Kestrion::NotificationSource::LIMIT);
    subscriptions.clear();
    Kestrion::SetMainThreadExecutor(nullptr);

    EXPECT_EQ(seen,
              (std::vector<std::string>{"2 Current", "Current/(No Task)/0", "mru 5 first 3", "site Depot", "90 4"}));
}
