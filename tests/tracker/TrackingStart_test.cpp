#include "TrackerFixture.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "model/Rules.h"
#include "model/ShiftPeriodMap.h"
#include "model/TrackingStateData.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

using namespace Kestrion;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using testing_support::eventually;
using testing_support::LogCapture;
using tracker_testing::at;

namespace {

class TrackingStartTest : public tracker_testing::TrackerFixture {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        // Each sleep of the tracking loop passes a little real time and moves the fake clock by its length.
        Clock::SetSleepHook([](const boost::posix_time::time_duration& d) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            Clock::Advance(d);
        });
    }
    void TearDown() override
    {
        tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        TrackerFixture::TearDown();
    }

    // The reason of the refusal, or NONE when the start went through.
    NotificationSource startRefusal(const Project& project, const Task& task = Task(),
                                    NotificationSource source = NotificationSource::USER)
    {
        std::optional<NotificationSource> refused;
        auto unsubscribe = TrackingStartRefused.subscribe(
            [&](const Project&, const Task&, const LimitInfo&, NotificationSource reason) { refused = reason; });
        const bool started = tracker.StartTracking(project, task, source, ptime(), ptime());
        unsubscribe();
        EXPECT_EQ(started, !refused.has_value());
        EXPECT_EQ(started, tracker.isTracking());
        return refused.value_or(NotificationSource::NONE);
    }
};

TEST_F(TrackingStartTest, RefusalsComeInTheirOrderWithTheirReasons)
{
    using S = NotificationSource;
    struct Case {
        const char* name;
        std::function<void(tracker_testing::FakeTrackingBackend&, tracker_testing::FakePlatform&, Project&)> arrange;
        S reason;
        const char* audit; // after "(START_IGNORED) Unable to start tracking project(7"
    };
    const Case cases[] = {
        {"limit before everything",
         []([[maybe_unused]] auto& b, [[maybe_unused]] auto& pl, Project& p) {
             b.limits.kind = 1; // a window kind without a window: restricted
             b.startAllowedHere = false;
             p.metadata.allow_project_tracking = false;
         },
         S::LIMIT, ") due to limit."},
        {"site", []([[maybe_unused]] auto& b, [[maybe_unused]] auto& pl, Project&) { b.startAllowedHere = false; },
         S::PROJECT_CONFIGURATION_SITE, ") because project tracking has site restrictions."},
        {"task required", [](auto&, auto&, Project& p) { p.metadata.allow_project_tracking = false; },
         S::PROJECT_CONFIGURATION, ") because it requires tracking to a task."},
        {"other client", [](auto&, auto&, Project& p) { p.metadata.clients_allowed = 2; },
         S::PROJECT_CONFIGURATION_CLIENT, ") because it cannot be tracked from this client."},
        {"locked until now", [](auto&, auto&, Project& p) { p.metadata.locked_until = Clock::NowSeconds(); },
         S::TIMESHEET, ") because the timesheet for the project is locked until 2026-03-02 10:03:20Z"},
        {"auto start/stop consent",
         []([[maybe_unused]] auto& b, [[maybe_unused]] auto& pl, Project&) {
             Rules rules;
             rules.automatic_tracking_activity_rule.organization_id = 3;
             b.autoStartStop = AutoStartStopState::fromRules(rules, ShiftPeriodMap());
             pl.supported |= Platform::FEATURE_AUTO_START_STOP;
             Preferences::ConsentAutoStartStop.Set(false);
         },
         S::PROJECT_CONFIGURATION_AUTO_START_STOP, ") due to auto start/stop consent/permission"},
        {"screenshots before input",
         [](auto&, auto&, Project& p) {
             p.metadata.screen_frequency = 1;
             Preferences::ConsentScreenshots.Set(false);
             Preferences::ConsentInput.Set(false);
         },
         S::PROJECT_CONFIGURATION_SCREENSHOT, ") due to Screenshots data consent/permission"},
        {"input", [](auto&, auto&, Project&) { Preferences::ConsentInput.Set(false); }, S::PROJECT_CONFIGURATION_INPUT,
         ") due to Input data consent/permission"},
        {"apps",
         [](auto&, auto&, Project& p) {
             p.metadata.app_tracking = 1;
             Preferences::ConsentApplications.Set(false);
         },
         S::PROJECT_CONFIGURATION_APPLICATION, ") due to Apps data consent/permission"},
        {"apps undetermined while the URL permission is decided",
         []([[maybe_unused]] auto& b, [[maybe_unused]] auto& pl, Project& p) {
             p.metadata.app_tracking = 2;
             pl.restricted = pl.undetermined = Platform::FEATURE_APPLICATIONS;
         },
         S::PROJECT_CONFIGURATION_APPLICATION, ") due to Apps data consent/permission"},
        {"urls",
         [](auto&, auto&, Project& p) {
             p.metadata.app_tracking = 2;
             Preferences::ConsentUrls.Set(false);
         },
         S::PROJECT_CONFIGURATION_URL, ") due to URLs data consent/permission"},
        {"location",
         []([[maybe_unused]] auto& b, [[maybe_unused]] auto& pl, Project& p) {
             p.metadata.location_tracking = true;
             pl.supported |= Platform::FEATURE_LOCATION;
             Preferences::ConsentLocations.Set(false);
         },
         S::PROJECT_CONFIGURATION_LOCATION, ") due to location data consent/permission"},
        {"resumed skips the site",
         []([[maybe_unused]] auto& b, [[maybe_unused]] auto& pl, Project&) { b.startAllowedHere = false; }, S::NONE,
         nullptr},
        {"locked until one second ago",
         [](auto&, auto&, Project& p) { p.metadata.locked_until = Clock::NowSeconds() - seconds(1); }, S::NONE,
         nullptr},
        {"screenshots permission to be asked",
         []([[maybe_unused]] auto& b, [[maybe_unused]] auto& pl, Project& p) {
             p.metadata.screen_frequency = 1;
             pl.restricted = pl.undetermined = Platform::FEATURE_SCREENSHOTS;
         },
         S::NONE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.limits = LimitInfo();
        backend.startAllowedHere = true;
        backend.autoStartStop = AutoStartStopState();
        platform.restricted = platform.undetermined = 0;
        platform.supported &= ~(Platform::FEATURE_LOCATION | Platform::FEATURE_AUTO_START_STOP);
        for (auto* consent :
             {&Preferences::ConsentInput, &Preferences::ConsentScreenshots, &Preferences::ConsentApplications,
              &Preferences::ConsentUrls, &Preferences::ConsentLocations, &Preferences::ConsentAutoStartStop})
            consent->Set(true);
        Project project = website();
        c.arrange(backend, platform, project);
        LogCapture log(Log::AUDIT);
        std::vector<unsigned> requests;
        auto unsubscribe = TrackedDataAnnounced.subscribe([&](unsigned mask) { requests.push_back(mask); });
        const bool resumed = std::string(c.name) == "resumed skips the site";
        EXPECT_EQ(startRefusal(project, Task(), resumed ? S::RESUMED : S::USER), c.reason);
        unsubscribe();
        if (c.audit) {
            EXPECT_TRUE(log.has(std::string("(START_IGNORED) Unable to start tracking project(7") + c.audit));
        }
        if (std::string(c.name) == "screenshots permission to be asked") {
            ASSERT_FALSE(requests.empty()); // at the start, then by the session while it waits
            EXPECT_EQ(requests.front(), 1u | 2u); // input and screenshots: required and supported
        }
        EXPECT_EQ(tracker.getActiveProjectId(), 7u); // the selection stays, refused or not
        ASSERT_TRUE(tracker.StopTracking(S::USER, Clock::NowSeconds()));
        EXPECT_FALSE(tracker.isTracking());
    }
}

TEST_F(TrackingStartTest, AnInactiveTaskOrTheEmptyProjectIsRefusedSilently)
{
    Task done;
    done.id = 4;
    done.setStatus(Task::Status::Completed);
    LogCapture log(Log::AUDIT);
    int refusals = 0;
    auto unsubscribe = TrackingStartRefused.subscribe(
        [&](const Project&, const Task&, const LimitInfo&, NotificationSource) { ++refusals; });
    EXPECT_FALSE(tracker.StartTracking(website(), done, NotificationSource::USER, ptime(), ptime()));
    EXPECT_FALSE(tracker.isTracking());
    EXPECT_EQ(tracker.getActiveProjectId(), 7u);
    EXPECT_EQ(tracker.getActiveTaskId(), 0u);
    EXPECT_FALSE(tracker.StartTracking(Project(), Task(), NotificationSource::USER, ptime(), ptime()));
    unsubscribe();
    EXPECT_EQ(refusals, 0);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(TrackingStartTest, TheLoopTicksOnTheSchedulerUntilStoppedAndWritesBothAuditLines)
{
    LogCapture log(Log::AUDIT);
    std::vector<bool> states;
    auto unsubscribe =
        TrackingStateChanged.subscribe([&](bool tracking, const Project&, const Task&, const LimitInfo&,
                                           const BreakInfo&, NotificationSource) { states.push_back(tracking); });
    states.clear(); // the notification replays its last value to a new subscriber
    std::atomic<int> ticks{0};
    auto progress = TrackingUpdated.subscribe(
        [&](const Project&, const Task&, const LimitInfo&, const BreakInfo&, unsigned) { ++ticks; });
    ASSERT_TRUE(tracker.StartTracking(website(), Task(), NotificationSource::USER, ptime(), ptime()));
    EXPECT_TRUE(tracker.isTracking());
    eventually([&] { return ticks >= 30; }, std::chrono::seconds(5), std::chrono::milliseconds(1));
    ASSERT_GE(ticks.load(), 30);

    ASSERT_TRUE(tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds()));
    EXPECT_FALSE(tracker.isTracking());
    progress();
    unsubscribe();
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
    EXPECT_TRUE(log.has("(START_TRACKING) Tracking Started: [Website:0] by [USER]"));
    EXPECT_TRUE(log.has("(STOP_TRACKING) Tracking Stopped: [Website:0] by [USER]"));
    ASSERT_EQ(backend.trackingStates.size(), 2u);
    EXPECT_TRUE(backend.trackingStates[0].tracking);
    EXPECT_FALSE(backend.trackingStates[1].tracking);
    EXPECT_EQ(backend.state["tracking_since"], "");
    EXPECT_EQ(backend.analytics.front().first, "ClientApp_StartTracking");
    EXPECT_EQ(backend.analytics.back().first, "ClientApp_StopTracking");
}

TEST_F(TrackingStartTest, ASessionThatEndsInItsFirstTickStartsNoWorkItem)
{
    Project project = website();
    LogCapture log(Log::AUDIT);
    Preferences::ConsentInput.Set(false);
    // Input consent is checked at the start too; skip that check by starting on the tracker's own path.
    tracker.setActiveProject(project, LimitInfo(), Task(), false);
    EXPECT_FALSE(tracker.startSession(tracker.setupTimeTracker(NotificationSource::USER, Clock::NowSeconds()),
                                      Clock::NowSeconds()));
    EXPECT_FALSE(tracker.isTracking());
    EXPECT_TRUE(log.has("(START_TRACKING) Tracking Started: [Website:0] by [USER]"));
    EXPECT_TRUE(log.has("(STOP_TRACKING) Tracking Stopped: [Website:0] by [PROJECT_CONFIGURATION_INPUT]"));
}

TEST_F(TrackingStartTest, StopsFromEveryThreadEndTheSession)
{
    enum class From { WorkItem, StartingThread, TestThread, OtherThread };
    const struct {
        const char* name;
        From from;
        NotificationSource reason;
    } cases[] = {
        {"the work item's own thread, inside a tick", From::WorkItem, NotificationSource::LIMIT},
        {"the starting thread, inside the first tick", From::StartingThread, NotificationSource::TIMESHEET},
        {"the test's thread, while the item waits", From::TestThread, NotificationSource::USER},
        {"a thread of its own", From::OtherThread, NotificationSource::SHUTDOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(Log::AUDIT);
        LogCapture::clear();
        std::atomic<int> stopsAnnounced{0};
        auto stateChanges = TrackingStateChanged.subscribe(
            [&](bool tracking, const Project&, const Task&, const LimitInfo&, const BreakInfo&, NotificationSource) {
                if (!tracking) ++stopsAnnounced;
            });
        stopsAnnounced = 0; // the notification replays its last value to a new subscriber
        // The first tick runs inside the start, the later ones on their own.
        std::atomic<int> ticks{0};
        std::atomic<bool> stopped{false};
        auto unsubscribe =
            TrackingUpdated.subscribe([&](const Project&, const Task&, const LimitInfo&, const BreakInfo&, unsigned) {
                const bool first = ticks++ == 0;
                const bool mine = c.from == From::StartingThread ? first : c.from == From::WorkItem && !first;
                if (mine && !stopped.exchange(true)) tracker.StopTracking(c.reason, Clock::NowSeconds());
            });
        const bool started = tracker.StartTracking(website(), Task(), NotificationSource::USER, ptime(), ptime());
        // Stopped inside its first tick, the tracking never gets a work item.
        EXPECT_EQ(started, c.from != From::StartingThread);
        if (c.from == From::TestThread) {
            EXPECT_TRUE(tracker.StopTracking(c.reason, Clock::NowSeconds()));
            EXPECT_FALSE(tracker.isTracking()) << "a stop from another thread returns once the item has finished";
        } else if (c.from == From::OtherThread) {
            bool result = false;
            std::thread other([&] { result = tracker.StopTracking(c.reason, Clock::NowSeconds()); });
            other.join();
            EXPECT_TRUE(result);
            EXPECT_FALSE(tracker.isTracking());
        }
        EXPECT_TRUE(eventually([&] { return !tracker.isTracking(); }, std::chrono::seconds(5),
                               std::chrono::milliseconds(1)));
        unsubscribe();
        stateChanges();
        EXPECT_EQ(tracker.trackingSource(), c.reason);
        EXPECT_EQ(stopsAnnounced.load(), 1);
        EXPECT_EQ(log.count("(STOP_TRACKING) Tracking Stopped: [Website:0] by [" + to_string(c.reason) + "]"), 1);
        ASSERT_FALSE(backend.trackingStates.empty());
        EXPECT_FALSE(backend.trackingStates.back().tracking);
        EXPECT_EQ(backend.trackingStates.back().source, c.reason);
    }
}

TEST_F(TrackingStartTest, AFailingSessionIsStillReportedAsStopped)
{
    ASSERT_TRUE(tracker.StartTracking(website(), Task(), NotificationSource::USER, ptime(), ptime()));
    std::atomic<bool> thrown{false};
    auto unsubscribe =
        TrackingUpdated.subscribe([&](const Project&, const Task&, const LimitInfo&, const BreakInfo&, unsigned) {
            if (!thrown.exchange(true)) throw std::runtime_error("store failed");
        });
    std::mutex statesMutex; // the states come from the tracking's thread
    std::vector<bool> states;
    auto stateChanges = TrackingStateChanged.subscribe(
        [&](bool tracking, const Project&, const Task&, const LimitInfo&, const BreakInfo&, NotificationSource) {
            std::lock_guard<std::mutex> lock(statesMutex);
            states.push_back(tracking);
        });
    {
        std::lock_guard<std::mutex> lock(statesMutex);
        states.clear();
    }
    eventually([&] { return !tracker.isTracking(); }, std::chrono::seconds(5), std::chrono::milliseconds(1));
    unsubscribe();
    stateChanges();
    EXPECT_FALSE(tracker.isTracking());
    {
        std::lock_guard<std::mutex> lock(statesMutex);
        EXPECT_EQ(states, (std::vector<bool>{false}));
    }
    ASSERT_FALSE(backend.trackingStates.empty());
    EXPECT_FALSE(backend.trackingStates.back().tracking);
}

} // namespace
