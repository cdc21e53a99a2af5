#include "tracker/ActivityLimitsUpdate.h"

#include "FakePlatform.h"
#include "FakeTrackingBackend.h"
#include "common/Eventually.h"
#include "core/Clock.h"
#include "core/Notifications.h"
#include "model/BreakInfo.h"
#include "tracker/Metrics.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Kestrion;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

namespace {

ptime at(const char* text) { return boost::posix_time::time_from_string(std::string("2026-03-02 ") + text); }

LimitInfo changesAt(const ptime& t)
{
    LimitInfo info;
    info.nextLimitStart = t;
    return info;
}

void projectChanged(const ptime& next) { ActiveProjectChanged.notify(Project(), Task(), changesAt(next), BreakInfo()); }

void trackingChanged(bool tracking, const ptime& next = ptime())
{
    TrackingStateChanged.notify(tracking, Project(), Task(), changesAt(next), BreakInfo(), NotificationSource::USER);
}

using testing_support::eventually;

// Schedules each check as a real work item; refuses while signed out.
class CheckBackend : public tracker_testing::FakeTrackingBackend {
public:
    struct Request {
        time_duration delay;
        std::string name;
        WorkScheduler::Work work;
    };

    explicit CheckBackend(WorkScheduler& scheduler) : scheduler_(scheduler) {}

    std::atomic<bool> signedIn{true};
    std::atomic<int> checks{0};
    std::function<void()> onCheck;

    WorkScheduler::Work ScheduleLoginWork(const time_duration& delay, std::function<void()> work,
                                          const std::string& name) override
    {
        WorkScheduler::Work handle;
        if (signedIn) handle = WorkScheduler::Definition(scheduler_).work(std::move(work)).delay(delay).name(name).start();
        std::lock_guard lock(requestsMutex_);
        requests_.push_back({delay, name, handle});
        return handle;
    }
    void UpdateCurrentLimits(const ptime&) override
    {
        ++checks;
        if (onCheck) onCheck();
    }
    std::vector<Request> requests()
    {
        std::lock_guard lock(requestsMutex_);
        return requests_;
    }
    void clearRequests()
    {
        std::lock_guard lock(requestsMutex_);
        requests_.clear();
    }

private:
    WorkScheduler& scheduler_;
    std::mutex requestsMutex_;
    std::vector<Request> requests_;
};

class ActivityLimitsUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Clock::SetNow(at("17:30:00"));
        // A scheduled delay waits in real time until the item is interrupted.
        Clock::SetSleepHook([](const time_duration& d) {
            if (d > seconds(0)) boost::this_thread::sleep_for(boost::chrono::seconds(20));
        });
        // The process-wide subscriber that every tracker adds, added here while the platform runs deliveries:
        // the remembered tracking state these tests leave is then never replayed to it without a platform.
        core::metrics::proxy_tracking_events();
        update = std::make_unique<ActivityLimitsUpdate>();
        trackingChanged(false); // whatever an earlier tracking left as the remembered state
        backend.clearRequests();
    }
    void TearDown() override
    {
        update.reset();
        scheduler.stop();
        Clock::SetSleepHook(nullptr);
        Clock::Reset();
    }

    tracker_testing::FakePlatform platform;
    WorkScheduler scheduler;
    CheckBackend backend{scheduler};
    std::unique_ptr<ActivityLimitsUpdate> update;
};

TEST_F(ActivityLimitsUpdateTest, TheCheckFollowsTheNextChangeWhileNothingIsTracked)
{
    projectChanged(at("18:00:00"));
    ASSERT_EQ(backend.requests().size(), 1u);
    EXPECT_EQ(backend.requests()[0].delay, minutes(30));
    EXPECT_EQ(backend.requests()[0].name, "LimitsCheck");
    EXPECT_EQ(update->scheduledTime(), at("18:00:00"));

    projectChanged(at("18:00:00")); // the same moment: nothing new
    ASSERT_EQ(backend.requests().size(), 1u);

    projectChanged(at("17:45:00"));
    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].delay, minutes(15));
    EXPECT_TRUE(eventually([&] { return requests[0].work.finished(); }));
    EXPECT_FALSE(requests[1].work.finished());

    trackingChanged(true, at("18:00:00")); // tracking refreshes its limits itself
    EXPECT_TRUE(eventually([&] { return requests[1].work.finished(); }));
    EXPECT_TRUE(update->scheduledTime().is_not_a_date_time());
    EXPECT_TRUE(update->isTracking());

    projectChanged(at("18:00:00")); // still tracking
    EXPECT_EQ(backend.requests().size(), 2u);

    trackingChanged(false, at("18:00:00"));
    ASSERT_EQ(backend.requests().size(), 3u);
    const WorkScheduler::Work armed = backend.requests()[2].work;
    projectChanged(ptime()); // no next change: stopped, nothing scheduled
    EXPECT_TRUE(eventually([&] { return armed.finished(); }));
    EXPECT_EQ(backend.requests().size(), 3u);
    EXPECT_TRUE(update->scheduledTime().is_not_a_date_time());
    EXPECT_EQ(backend.checks.load(), 0);
}

TEST_F(ActivityLimitsUpdateTest, ARefusedScheduleIsNotRetriedForTheSameMoment)
{
    backend.signedIn = false;
    projectChanged(at("18:00:00"));
    projectChanged(at("18:00:00"));
    EXPECT_EQ(backend.requests().size(), 1u);
    EXPECT_EQ(update->scheduledTime(), at("18:00:00"));
    projectChanged(at("18:10:00"));
    EXPECT_EQ(backend.requests().size(), 2u);
}

TEST_F(ActivityLimitsUpdateTest, AMomentInThePastIsCheckedAtOnce)
{
    projectChanged(at("17:00:00"));
    ASSERT_EQ(backend.requests().size(), 1u);
    EXPECT_EQ(backend.requests()[0].delay, minutes(-30));
    EXPECT_TRUE(eventually([&] { return backend.checks.load() == 1; }));
}

TEST_F(ActivityLimitsUpdateTest, TheChecksOwnNotificationArmsTheNextCheck)
{
    // The check's notification reaches the subscriber on the check's own thread, which replaces that check.
    backend.onCheck = [] { projectChanged(at("19:00:00")); };
    projectChanged(at("17:00:00"));
    EXPECT_TRUE(eventually([&] { return backend.requests().size() == 2u; }));
    const auto requests = backend.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].delay, minutes(90));
    EXPECT_TRUE(eventually([&] { return requests[0].work.finished(); }));
    EXPECT_EQ(update->scheduledTime(), at("19:00:00"));
    EXPECT_EQ(backend.checks.load(), 1);
}

TEST_F(ActivityLimitsUpdateTest, ReplacingARunningCheckDoesNotWaitForIt)
{
    // The running check emits the notification whose delivery replaces it: waiting for it there would hang.
    std::promise<void> running;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    backend.onCheck = [&running, released] {
        running.set_value();
        released.wait_for(std::chrono::seconds(5));
        projectChanged(at("19:00:00"));
    };
    projectChanged(at("17:00:00"));
    ASSERT_EQ(running.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    projectChanged(at("18:00:00"));
    release.set_value();
    EXPECT_TRUE(eventually([&] { return backend.requests().size() == 3u; }));
    EXPECT_TRUE(eventually([&] { return update->scheduledTime() == at("19:00:00"); }));
    const auto requests = backend.requests();
    EXPECT_TRUE(eventually([&] { return requests[1].work.finished(); }));
}

TEST_F(ActivityLimitsUpdateTest, DestroyingJoinsThePendingCheckAndUnsubscribes)
{
    projectChanged(at("18:00:00"));
    ASSERT_EQ(backend.requests().size(), 1u);
    const WorkScheduler::Work pending = backend.requests()[0].work;
    update.reset();
    EXPECT_TRUE(pending.finished());
    projectChanged(at("18:30:00"));
    EXPECT_EQ(backend.requests().size(), 1u);
}

TEST_F(ActivityLimitsUpdateTest, NotificationsFromSeveralThreadsLeaveNoCheckBehind)
{
    const ptime moments[] = {at("18:00:00"), at("18:15:00"), ptime(), at("18:30:00")};
    std::vector<std::thread> threads;
    for (int n = 0; n < 4; ++n) {
        threads.emplace_back([n, &moments] {
            for (int i = 0; i < 25; ++i) {
                const ptime next = moments[(n + i) % 4];
                if (n % 2 == 0)
                    projectChanged(next);
                else
                    trackingChanged(i % 3 == 0, next);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    update.reset();
    for (const auto& request : backend.requests()) {
        const WorkScheduler::Work work = request.work;
        EXPECT_TRUE(eventually([&] { return work.finished(); }));
    }
}

} // namespace
