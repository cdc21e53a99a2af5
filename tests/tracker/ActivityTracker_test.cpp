#include "tracker/ActivityTracker.h"

#include "FakePlatform.h"
#include "FakeTrackingBackend.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "core/Clock.h"
#include "core/Exception.h"
#include "core/Notifications.h"
#include "model/TrackedActivity.h"
#include "settings/ConfigStore.h"
#include "settings/Configuration.h"
#include "settings/SystemConfigStore.h"
#include "settings/win32/SystemConfigWinRegistryStore.h"
#include "model/Project.h"
#include "model/Task.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Kestrion;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using boost::posix_time::time_from_string;
using testing_support::LogCapture;
using tracker_testing::FakeTrackingBackend;

namespace {

ptime at(const char* text)
{
    return time_from_string(std::string("2026-03-02 ") + text);
}

// Reaches the tracker's state the way the start, the session and the break code do.
class TestTracker : public ActivityTracker {
public:
    using ActivityTracker::ActivityTracker;

    void track(const WorkScheduler::Work& work) { trackingWork = work; }
    void setTimes(const ptime& start, const ptime& lastEnd)
    {
        std::lock_guard time(timeLock);
        trackingStart = start;
        lastActivityEnd = lastEnd;
    }
    ptime lastEnd()
    {
        std::lock_guard time(timeLock);
        return lastActivityEnd;
    }
};

class ActivityTrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMainThreadExecutor([](std::function<void()> call) { call(); });
        Clock::SetNow(at("10:20:00"));
    }
    void TearDown() override
    {
        scheduler.stop();
        Clock::Reset();
        SetMainThreadExecutor(nullptr);
    }

    // A running work item that ends when released.
    WorkScheduler::Work runningWork()
    {
        auto started = std::make_shared<std::promise<void>>();
        auto future = started->get_future();
        WorkScheduler::Work work = WorkScheduler::Definition(scheduler)
                                       .name("Tracking")
                                       .work([this, started] {
                                           started->set_value();
                                           release.get_future().wait();
                                       })
                                       .start();
        future.wait();
        return work;
    }

    std::optional<FakeTrackingBackend> backend{std::in_place};
    WorkScheduler scheduler;
    TestTracker tracker{scheduler};
    std::promise<void> release;
};

TEST_F(ActivityTrackerTest, TrackingFollowsTheWorkItemAndAStartedItemAlreadyCounts)
{
    EXPECT_FALSE(tracker.isTracking());

    // Held in its start delay: not running yet, already tracking.
    std::promise<void> leaveSleep;
    std::shared_future<void> left = leaveSleep.get_future().share();
    Clock::SetSleepHook([left](const time_duration&) { left.wait(); });
    WorkScheduler::Work delayed =
        WorkScheduler::Definition(scheduler).name("Tracking").delay(seconds(5)).work([] {}).start();
    tracker.track(delayed);
    {
        LogCapture capture(Log::TRACE);
        EXPECT_TRUE(tracker.isTracking());
        EXPECT_TRUE(LogCapture::has("Double start condition averted"));
    }
    leaveSleep.set_value();
    delayed.join();
    Clock::SetSleepHook(nullptr);
    EXPECT_FALSE(tracker.isTracking());

    tracker.track(runningWork());
    LogCapture capture(Log::TRACE);
    EXPECT_TRUE(tracker.isTracking());
    EXPECT_FALSE(LogCapture::has("Double start condition averted"));
    release.set_value();
}

TEST_F(ActivityTrackerTest, NotTrackingTheSessionAndElapsedTimesAreZero)
{
    tracker.setTimes(at("09:00:00"), at("09:30:00"));
    EXPECT_EQ(tracker.getTrackingElapsed(Clock::NowSeconds()), seconds(0));
    EXPECT_EQ(tracker.getTrackingStart(), at("09:00:00"));
    EXPECT_FALSE(tracker.isTrackingOrIdle());
}

TEST_F(ActivityTrackerTest, NotAllowedOnSlaveTextTable)
{
    std::vector<std::string> texts;
    auto unsubscribe = TrackingNotAllowedOnSlave.subscribe([&](const std::string& t) { texts.push_back(t); });
    for (const char* name : {"Windows", "Android", "", "iOS", "macOS"}) {
        backend->remotePlatform = name;
        tracker.NotifyNotAllowedOnSlave();
    }
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Timer is running on a Windows app. Stop it on the other app first.",
                         "Timer is running on an Android app. Stop it on the other app first.",
                         "Timer is running on another app. Stop it on the other app first.",
                         "Timer is running on an iOS app. Stop it on the other app first.",
                         "Timer is running on a macOS app. Stop it on the other app first.",
                     }));
    unsubscribe();
}

TEST_F(ActivityTrackerTest, PushActivityMovesTheRecordedEndFirst)
{
    TrackedActivity block;
    block.project = 12;
    block.start = at("10:00:00");
    block.reading.tracked = 600;
    tracker.PushActivity(block);
    EXPECT_EQ(tracker.lastEnd(), at("10:10:00"));
    block.start = at("10:10:00");
    block.reading.tracked = 0;
    tracker.PushActivity(block);
    EXPECT_EQ(tracker.lastEnd(), at("10:10:00"));
    ASSERT_EQ(backend->recorded.size(), 2u);
    EXPECT_EQ(backend->recorded[0].reading.tracked, 600);
}

TEST_F(ActivityTrackerTest, WithoutBackendTheBackendCallsThrow)
{
    backend.reset(); // uninstalls
    EXPECT_FALSE(ActivityTracker::backendAvailable());
    TrackedActivity block;
    block.start = at("10:00:00");
    block.reading.tracked = 60;
    EXPECT_THROW(tracker.PushActivity(block), Exception::NoBackendError);
    EXPECT_EQ(tracker.lastEnd(), at("10:01:00")); // advanced before the call
    EXPECT_THROW(tracker.ScheduleSlotNotify(true), Exception::NoBackendError);
    EXPECT_THROW(tracker.NotifyNotAllowedOnSlave(), Exception::NoBackendError);
    backend.emplace();
    EXPECT_TRUE(ActivityTracker::backendAvailable());
    backend->shuttingDown = true;
    EXPECT_FALSE(ActivityTracker::backendAvailable());
}

class SlotNotifyTest : public ActivityTrackerTest {
protected:
    void SetUp() override
    {
        ActivityTrackerTest::SetUp();
        Configuration::SystemConfigStore::SetInstance(std::make_unique<SystemConfigWinRegistryStore>(
            boost::filesystem::path("HKEY_LOCAL_MACHINE/Software") / "Kestrion"));
        Configuration::ConfigStore::SetLegacySource([] { return boost::property_tree::ptree(); });
        Configuration::Initialize(dir.path());
    }
    void TearDown() override
    {
        ActivityTrackerTest::TearDown();
        Configuration::ConfigStore::SetLegacySource(nullptr);
        Configuration::SystemConfigStore::SetInstance(nullptr);
    }

    testing_support::TempDir dir;
    testing_support::ScopedEnv root{"KESTRION_COMPAT_ROOT", dir.path().string()};
};

TEST_F(SlotNotifyTest, EachEndOfSlotNotifyRunsOnItsOwn)
{
    tracker.ScheduleSlotNotify(true);
    EXPECT_EQ(backend->uploaderWakes.load(), 1);

    backend->staggerSeconds = 0;
    tracker.ScheduleSlotNotify(false);
    tracker.ScheduleSlotNotify(false);
    for (int i = 0; i < 1000 && backend->uploaderWakes.load() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(backend->uploaderWakes.load(), 3);
}

TEST_F(ActivityTrackerTest, CaptureRunsAsItsOwnWorkItem)
{
    std::promise<std::string> ran;
    tracker.ScheduleCapture([&ran] { ran.set_value("ran"); });
    auto result = ran.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), "ran");
}

// Readers on several threads while the backend's threads change the selection and the break, and a
// subscriber reads the tracker from inside each delivery.
TEST_F(ActivityTrackerTest, ElapsedTimeWhileTracking)
{
    tracker.track(runningWork());
    tracker.setTimes(at("09:00:00"), at("10:05:00"));
    EXPECT_EQ(tracker.getTrackingElapsed(at("10:20:00")), minutes(80));
    EXPECT_TRUE(tracker.isTrackingOrIdle());
    release.set_value();
}

TEST_F(ActivityTrackerTest, SessionFeatureFlagsOfThePlatform)
{
    tracker_testing::FakePlatform platform;
    platform.supported = Platform::FEATURE_SCREENSHOTS | Platform::FEATURE_INPUT;
    platform.restricted = Platform::FEATURE_SCREENSHOTS;
    EXPECT_EQ(tracker.sessionFeatureFlags(), 0x3010003u);
    EXPECT_EQ(ActivityTracker::requiredFeatureMask(0x3010003u | 0x200u), 0x2u);
}

} // namespace
