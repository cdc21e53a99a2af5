#include "tracker/Metrics.h"

#include "core/Notifications.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "model/Project.h"
#include "model/Task.h"

#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/Watchdog.h"
#include "core/Lifetime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

using Kestrion::NotificationSource;
namespace metrics = core::metrics;

namespace {

using Event = std::tuple<char, unsigned, unsigned, unsigned, unsigned>; // kind, then the four values

struct TrackingListener : metrics::Listener, metrics::Tracking {
    std::vector<Event> events;
    void trackingStarted(unsigned o, unsigned t, unsigned p, unsigned k) override
    {
        events.emplace_back('S', o, t, p, k);
    }
    void trackingStopped(unsigned o, unsigned t, unsigned p, unsigned k) override
    {
        events.emplace_back('E', o, t, p, k);
    }
};

struct BothListener : TrackingListener, metrics::Location {
    void siteEntered(unsigned c, unsigned s, unsigned p, unsigned t) override { events.emplace_back('I', c, s, p, t); }
    void siteExited(unsigned c, unsigned s, unsigned p, unsigned t) override { events.emplace_back('O', c, s, p, t); }
};

struct ThrowingListener : metrics::Listener, metrics::Tracking {
    void trackingStarted(unsigned, unsigned, unsigned, unsigned) override { throw std::runtime_error("listener"); }
    void trackingStopped(unsigned, unsigned, unsigned, unsigned) override { throw 42; }
};

// Registers for the test's scope.
template <class L>
struct Registered : L {
    Registered() { metrics::addListener(this); }
    ~Registered() override { metrics::removeListener(this); }
};

class MetricsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Kestrion::SetMainThreadExecutor([](std::function<void()> call) { call(); });
        project.id = 7;
        task.id = 9;
    }
    void TearDown() override { Kestrion::SetMainThreadExecutor(nullptr); }

    Kestrion::Project project;
    Kestrion::Task task;
};

TEST_F(MetricsTest, NotificationsBecomeTrackingEventsWithTheirCodes)
{
    metrics::proxy_tracking_events();
    metrics::proxy_tracking_events(); // a second tracker connects nothing more
    Registered<TrackingListener> listener;

    struct Case {
        char kind; // 'S' started, 'E' stopped, 'R' refused
        NotificationSource source;
        unsigned outcome, trigger;
    };
    const Case cases[] = {
        {'S', NotificationSource::USER, 0, 0},
        {'S', NotificationSource::SITE, 0, 1},
        {'S', NotificationSource::RESUMED, 0, 3},
        {'E', NotificationSource::USER, 0, 0},
        {'E', NotificationSource::PROJECT_CONFIGURATION_LOCATION, 1, 2},
        {'E', NotificationSource::PROJECT_CONFIGURATION_SITE, 2, 2},
        {'E', NotificationSource::LIMIT, 3, 3},
        {'E', NotificationSource::IDLE, 0, 3},
        {'E', NotificationSource::SITE, 0, 1},
        {'E', NotificationSource::IDLE_DETECTED, 0, 3},
        {'E', NotificationSource::CONFIGURATION, 3, 2},
        {'E', NotificationSource::BREAK_ABANDONED, 3, 3},
        {'R', NotificationSource::PROJECT_CONFIGURATION_SCREENSHOT, 3, 2},
        {'R', NotificationSource::LIMIT, 3, 3},
        {'R', NotificationSource::PROJECT_CONFIGURATION_SITE, 2, 2},
        {'R', NotificationSource::SLAVE, 0, 3},
        {'R', NotificationSource::PROJECT_CONFIGURATION_AUTO_START_STOP, 3, 2},
    };
    for (const Case& c : cases) {
        listener.events.clear();
        if (c.kind == 'R')
            Kestrion::TrackingStartRefused.notify(project, task, Kestrion::LimitInfo{}, c.source);
        else
            Kestrion::TrackingStateChanged.notify(c.kind == 'S', project, task, Kestrion::LimitInfo{},
                                                  Kestrion::BreakInfo{}, c.source);
        const char expectedKind = c.kind == 'E' ? 'E' : 'S';
        EXPECT_EQ(listener.events, (std::vector<Event>{{expectedKind, c.outcome, c.trigger, 7u, 9u}}))
            << c.kind << " source " << static_cast<int>(c.source);
    }
}

TEST_F(MetricsTest, ListenersGetOnlyTheirInterfacesInRegistrationOrder)
{
    Registered<TrackingListener> trackingOnly;
    Registered<BothListener> both;
    metrics::location.siteEntered(1, 2, 3, 4);
    metrics::location.siteExited(5, 6, 7, 8);
    metrics::tracking.trackingStopped(0, 1, 2, 3);
    EXPECT_EQ(trackingOnly.events, (std::vector<Event>{{'E', 0, 1, 2, 3}}));
    EXPECT_EQ(both.events, (std::vector<Event>{{'I', 1, 2, 3, 4}, {'O', 5, 6, 7, 8}, {'E', 0, 1, 2, 3}}));

    // Registered twice, called twice; one removal takes every registration away.
    metrics::addListener(&trackingOnly);
    trackingOnly.events.clear();
    metrics::tracking.trackingStarted(1, 1, 1, 1);
    EXPECT_EQ(trackingOnly.events.size(), 2u);
    metrics::removeListener(&trackingOnly);
    trackingOnly.events.clear();
    metrics::tracking.trackingStarted(1, 1, 1, 1);
    EXPECT_TRUE(trackingOnly.events.empty());
    metrics::addListener(&trackingOnly); // for the destructor's removal
}

TEST_F(MetricsTest, AListenerThatThrowsOrUnregistersDoesNotKeepTheEventFromTheNext)
{
    struct Leaving : metrics::Listener, metrics::Tracking {
        int calls = 0;
        void trackingStarted(unsigned, unsigned, unsigned, unsigned) override
        {
            ++calls;
            metrics::removeListener(this);
        }
        void trackingStopped(unsigned, unsigned, unsigned, unsigned) override {}
    };
    struct Case {
        const char* name;
        metrics::Listener* first;
        void (*fire)();
    };
    ThrowingListener thrower;
    Leaving leaving;
    const Case cases[] = {
        {"a standard exception", &thrower, [] { metrics::tracking.trackingStarted(0, 0, 1, 2); }},
        {"anything else thrown", &thrower, [] { metrics::tracking.trackingStopped(0, 0, 1, 2); }},
        {"unregistering inside the event", &leaving, [] { metrics::tracking.trackingStarted(0, 0, 1, 2); }},
    };
    testing_support::Watchdog watchdog("metrics listeners", std::chrono::seconds(20));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        metrics::addListener(c.first);
        Registered<TrackingListener> after;
        EXPECT_NO_THROW(c.fire());
        EXPECT_EQ(after.events.size(), 1u);
        c.fire();
        EXPECT_EQ(after.events.size(), 2u) << "the bus stays usable";
        metrics::removeListener(c.first);
    }
    EXPECT_EQ(leaving.calls, 1) << "gone after its own event";
}

// A removal waits for a call that another thread has inside the listener, however long it takes, reporting each
// interval, and returns once the call has left: the owner may then free the listener.
TEST_F(MetricsTest, ARemovalWaitsForACallOfAnotherThreadAcrossItsReports)
{
    testing_support::LogCapture log(Log::ERROR);
    struct Holding : metrics::Listener, metrics::Tracking {
        std::mutex mutex;
        std::condition_variable changed;
        bool inside = false;
        bool release = false;
        void trackingStarted(unsigned, unsigned, unsigned, unsigned) override
        {
            std::unique_lock lock(mutex);
            inside = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        }
        void trackingStopped(unsigned, unsigned, unsigned, unsigned) override {}
    } holding;
    metrics::addListener(&holding);
    std::atomic<bool> removed{false};
    std::thread producer;
    std::thread remover;
    // Also when an assertion leaves early: the call is let go and both threads end.
    struct End {
        Holding& holding;
        std::thread& producer;
        std::thread& remover;
        ~End()
        {
            {
                std::lock_guard lock(holding.mutex);
                holding.release = true;
            }
            holding.changed.notify_all();
            if (producer.joinable()) producer.join();
            if (remover.joinable()) remover.join();
            metrics::removeListener(&holding);
            Kestrion::Lifetime::SetReportInterval(std::chrono::seconds(10));
        }
    } end{holding, producer, remover};
    Kestrion::Lifetime::SetReportInterval(std::chrono::milliseconds(20));
    producer = std::thread([] { metrics::tracking.trackingStarted(0, 0, 1, 2); });
    {
        std::unique_lock lock(holding.mutex);
        ASSERT_TRUE(holding.changed.wait_for(lock, std::chrono::seconds(10), [&] { return holding.inside; }));
    }
    remover = std::thread([&] {
        metrics::removeListener(&holding);
        removed = true;
    });
    // Three reports: the removal has waited three intervals, and waits on.
    ASSERT_TRUE(testing_support::eventually(
        [] { return testing_support::LogCapture::countContaining("the removal of a metrics listener") >= 3; },
        std::chrono::seconds(40)));
    EXPECT_FALSE(removed.load()) << "the removal returned while the call was inside";
    {
        std::lock_guard lock(holding.mutex);
        holding.release = true;
    }
    holding.changed.notify_all();
    producer.join();
    remover.join();
    EXPECT_TRUE(removed.load());
}

// Producers on several threads while listeners come and go: every event reaches each listener registered
// for its whole duration, once.
TEST_F(MetricsTest, EventsAndRegistrationsOnSeveralThreads)
{
    struct Counting : metrics::Listener, metrics::Tracking, metrics::Location {
        std::atomic<int> events{0};
        void trackingStarted(unsigned, unsigned, unsigned, unsigned) override { ++events; }
        void trackingStopped(unsigned, unsigned, unsigned, unsigned) override { ++events; }
        void siteEntered(unsigned, unsigned, unsigned, unsigned) override { ++events; }
        void siteExited(unsigned, unsigned, unsigned, unsigned) override { ++events; }
    };
    Counting steady;
    metrics::addListener(&steady);
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop.load()) {
            Counting passing;
            metrics::addListener(&passing);
            metrics::removeListener(&passing);
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([] {
            for (int i = 0; i < 500; ++i) {
                metrics::tracking.trackingStarted(0, 0, 1, 2);
                metrics::location.siteExited(1, 2, 3, 4);
            }
        });
    }
    for (auto& t : producers) t.join();
    stop = true;
    churn.join();
    metrics::removeListener(&steady);
    EXPECT_EQ(steady.events.load(), 4 * 500 * 2);
}

} // namespace
