// The automatic start/stop controller on the fake clock in Berlin's time zone: its worker runs the evaluations
// that fall due, across shift windows and daylight-saving days.
#include "tracker/AutoStartStopController.h"
#include "FakePlatform.h"
#include "FakeTrackingBackend.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "core/Clock.h"
#include "core/Notifications.h"
#include "model/BreakInfo.h"
#include "model/NotificationSource.h"
#include "model/ShiftPeriodMap.h"
#include "settings/ConfigStore.h"
#include "settings/Configuration.h"
#include "settings/Preferences.h"
#include "settings/SystemConfigStore.h"
#include "settings/win32/SystemConfigWinRegistryStore.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace {

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_from_string;
using testing_support::LogCapture;

ptime at(const char* text) { return time_from_string(text); }

struct Start {
    uint32_t project;
    uint32_t task;
    NotificationSource source;
    ptime at;
};

// Starts and stops are recorded; tracking is what they leave behind.
class Backend : public tracker_testing::FakeTrackingBackend {
public:
    std::vector<Start> starts;
    std::vector<std::pair<NotificationSource, ptime>> stops;
    std::vector<ptime> savedAttempts;
    std::atomic<bool> tracking{false};
    std::atomic<int> failingTrackingQueries{0};
    Project lastProject;

    bool StartTracking(unsigned int project, unsigned int task, NotificationSource source, const ptime& start,
                       const ptime&) override
    {
        std::lock_guard lock(mutex_);
        starts.push_back({project, task, source, start});
        tracking = true;
        return true;
    }
    void stopTrackingWithSource(NotificationSource source, const ptime& when) override
    {
        std::lock_guard lock(mutex_);
        stops.emplace_back(source, when);
        tracking = false;
    }
    bool IsTracking() override
    {
        if (failingTrackingQueries > 0) {
            --failingTrackingQueries;
            throw std::runtime_error("backend gone");
        }
        return tracking;
    }
    Project GetLastProject() override { return lastProject; }
    void SaveAutoStartStopState(const AutoStartStopControllerPersistentState& state) override
    {
        std::lock_guard lock(mutex_);
        savedAttempts.push_back(state.m_last_attempt);
    }
    std::size_t startCount()
    {
        std::lock_guard lock(mutex_);
        return starts.size();
    }
};

class InputPlatform : public tracker_testing::FakePlatform {
public:
    std::atomic<bool> input{false};
    std::atomic<int> queries{0};
    bool QueryInputActivity(bool& mouse, bool& keyboard) override
    {
        ++queries;
        mouse = input;
        keyboard = false;
        return input;
    }
};

// Records every scheduled evaluation's due time.
class Controller : public AutoStartStopController {
public:
    using AutoStartStopController::onProjectChosen;
    std::vector<ptime> dues;
    std::mutex duesMutex;

    // The worker calls post(): it ends before this class's members go.
    ~Controller() override { stop(); }

    ptime lastDue()
    {
        std::lock_guard lock(duesMutex);
        return dues.empty() ? ptime() : dues.back();
    }

protected:
    void post(State& state, const std::function<void()>& function, const ptime& due) override
    {
        if (!state.stopped) {
            std::lock_guard lock(duesMutex);
            dues.push_back(due);
        }
        AutoStartStopController::post(state, function, due);
    }
};

using testing_support::eventually;

Project project(uint32_t id, uint32_t organization)
{
    Project p;
    p.id = id;
    p.name = "P" + std::to_string(id);
    p.metadata.organization_id = organization;
    return p;
}

Rules daysRule(uint32_t organization, std::vector<AutomaticTrackingFixedPeriod> times, uint32_t startProject = 11,
               bool waitUntilActive = false)
{
    Rules rules;
    rules.setDaysRule(AutomaticTrackingDaysRule(organization, 2, "days", startProject, 0, waitUntilActive, times));
    return rules;
}

const AutomaticTrackingFixedPeriod kMondays{{Monday}, hours(9), hours(17)};

class AutoStartStopControllerTest : public ::testing::Test {
protected:
    AutoStartStopControllerTest()
    {
        ::tzset();
        SetMainThreadExecutor([](std::function<void()> call) { call(); });
        Configuration::SystemConfigStore::SetInstance(std::make_unique<SystemConfigWinRegistryStore>(
            boost::filesystem::path("HKEY_LOCAL_MACHINE/Software") / "Kestrion"));
        Configuration::ConfigStore::SetLegacySource([] { return boost::property_tree::ptree(); });
        Configuration::Initialize(dir.path());
        backend.projects.insert(project(11, 7));
        backend.projects.insert(project(12, 7));
        Clock::SetNow(at("2026-03-02 07:00:00")); // Monday 08:00 in Berlin
    }
    ~AutoStartStopControllerTest() override
    {
        Clock::Reset();
        Configuration::ConfigStore::SetLegacySource(nullptr);
        Configuration::SystemConfigStore::SetInstance(nullptr);
        SetMainThreadExecutor(nullptr);
        zone.reset();
        ::tzset();
    }
    void startWith(Controller& controller, const Rules& rules, ptime lastAttempt = ptime())
    {
        controller.initialize(rules, ShiftPeriodMap(), AutoStartStopControllerPersistentState{lastAttempt});
        controller.start();
    }

    std::unique_ptr<testing_support::ScopedEnv> zone =
        std::make_unique<testing_support::ScopedEnv>("TZ", "Europe/Berlin");
    testing_support::TempDir dir;
    testing_support::ScopedEnv root{"KESTRION_COMPAT_ROOT", dir.path().string()};
    InputPlatform platform;
    Backend backend;
};

TEST_F(AutoStartStopControllerTest, StartsOncePerPeriodAndSkipsAPeriodAlreadyTried)
{
    {
        Controller controller;
        startWith(controller, daysRule(7, {kMondays}));
        EXPECT_EQ(controller.lastDue(), at("2026-03-02 08:00:00")); // 09:00 local
        EXPECT_EQ(backend.startCount(), 0u);

        Clock::SetNow(at("2026-03-02 08:00:00"));
        ASSERT_TRUE(eventually([&] { return backend.startCount() == 1; }));
        EXPECT_EQ(backend.starts[0].project, 11u);
        EXPECT_EQ(backend.starts[0].source, NotificationSource::AUTO_START_STOP);
        EXPECT_EQ(backend.starts[0].at, at("2026-03-02 08:00:00"));
        EXPECT_EQ(backend.savedAttempts.back(), at("2026-03-02 08:00:00"));
        EXPECT_EQ(controller.lastDue(), at("2026-03-09 08:00:00")); // next Monday

        // The member stops the timer: no new attempt in this period.
        Clock::SetNow(at("2026-03-02 10:00:00"));
        backend.tracking = false;
        TrackingStateChanged.notify(false, Project(), Task(), LimitInfo(), BreakInfo(), NotificationSource::USER);
        controller.stop();
        controller.stop();
    }
    // A restart later in the same period finds the attempt made.
    LogCapture log(Log::AUDIT);
    Controller restarted;
    startWith(restarted, daysRule(7, {kMondays}), at("2026-03-02 08:00:00"));
    EXPECT_TRUE(LogCapture::has("(AUTO_START) Skipped Auto Start because we already tried in this period."));
    EXPECT_EQ(backend.startCount(), 1u);
    EXPECT_EQ(restarted.lastDue(), at("2026-03-09 08:00:00"));
}

TEST_F(AutoStartStopControllerTest, PeriodsFollowLocalTimeOverDaylightSavingDays)
{
    struct Case {
        const char* now;
        AutomaticTrackingFixedPeriod period;
        const char* due;
    } cases[] = {
        // Summer time begins on Sunday 2026-03-29: 09:00 local is 07:00 UTC that day, 08:00 the day before.
        {"2026-03-28 20:00:00", {{Sunday}, hours(9), hours(17)}, "2026-03-29 07:00:00"},
        {"2026-03-28 06:00:00", {{Saturday, Sunday}, hours(9), hours(17)}, "2026-03-28 08:00:00"},
        // It ends on Sunday 2026-10-25: 09:00 local is 08:00 UTC that day.
        {"2026-10-24 20:00:00", {{Sunday}, hours(9), hours(17)}, "2026-10-25 08:00:00"},
        // A night period that spans the change starts at 22:00 summer time.
        {"2026-10-24 12:00:00", {{Saturday}, hours(22), hours(6)}, "2026-10-24 20:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now);
        Clock::SetNow(at(c.now));
        Controller controller;
        startWith(controller, daysRule(7, {c.period}));
        EXPECT_EQ(controller.lastDue(), at(c.due));
        const TimeWindow window = controller.persistentState().periodAt(at(c.due));
        EXPECT_TRUE(window.contains(at(c.due)));
    }
    // The night across the change lasts nine hours in UTC.
    const AutomaticTrackingFixedPeriod night{{Saturday}, hours(22), hours(6)};
    const auto [start, stop] = night.periodAt(at("2026-10-24 21:00:00"));
    EXPECT_EQ(stop - start, hours(9));
    EXPECT_EQ(backend.startCount(), 0u);
}

TEST_F(AutoStartStopControllerTest, AlreadyTrackingCountsAsTheAttempt)
{
    Clock::SetNow(at("2026-03-02 09:00:00"));
    backend.tracking = true;
    Controller controller;
    startWith(controller, daysRule(7, {kMondays}));
    EXPECT_EQ(backend.startCount(), 0u);
    EXPECT_EQ(backend.savedAttempts.back(), at("2026-03-02 09:00:00"));
}

TEST_F(AutoStartStopControllerTest, WaitsForInputWhenTheRuleAsksForIt)
{
    Clock::SetNow(at("2026-03-02 09:00:00"));
    Rules rules;
    rules.setActivityRule(AutomaticTrackingActivityRule(7, 3, "always", 12, 0, true));
    Controller controller;
    startWith(controller, rules);
    EXPECT_EQ(controller.lastDue(), at("2026-03-02 09:00:01"));
    // Idle: each second polls again.
    Clock::SetNow(at("2026-03-02 09:00:01"));
    ASSERT_TRUE(eventually([&] { return controller.lastDue() == at("2026-03-02 09:00:02"); }));
    EXPECT_EQ(backend.startCount(), 0u);

    platform.input = true;
    Clock::SetNow(at("2026-03-02 09:00:02"));
    ASSERT_TRUE(eventually([&] { return backend.startCount() == 1; }));
    EXPECT_EQ(backend.starts[0].project, 12u);

    // An automation stop evaluates again a second later; the activity rule never skips.
    backend.tracking = false;
    TrackingStateChanged.notify(false, Project(), Task(), LimitInfo(), BreakInfo(),
                                NotificationSource::AUTO_START_STOP);
    EXPECT_EQ(controller.lastDue(), at("2026-03-02 09:00:03"));
    Clock::SetNow(at("2026-03-02 09:00:03"));
    ASSERT_TRUE(eventually([&] { return controller.lastDue() == at("2026-03-02 09:00:04"); }));
    Clock::SetNow(at("2026-03-02 09:00:04"));
    ASSERT_TRUE(eventually([&] { return backend.startCount() == 2; }));
}

TEST_F(AutoStartStopControllerTest, AsksForAProjectWhenTheRuleNamesNone)
{
    Clock::SetNow(at("2026-03-02 09:00:00"));
    std::vector<unsigned int> asked;
    std::function<void(unsigned int, unsigned int)> answer;
    auto unsubscribe = AutoStartStopPrompt.subscribe([&](unsigned int organization, auto callback) {
        asked.push_back(organization);
        answer = callback;
    });
    Controller controller;
    backend.lastProject = project(12, 8); // of another organisation: not taken
    startWith(controller, daysRule(7, {kMondays}, 0));
    ASSERT_EQ(asked, (std::vector<unsigned int>{7}));

    LogCapture log(Log::AUDIT);
    answer(0, 0);
    EXPECT_TRUE(LogCapture::has("(AUTO_START) User has not selected any project. Auto Start aborted."));
    EXPECT_TRUE(backend.savedAttempts.empty());

    answer(12, 5);
    ASSERT_EQ(backend.startCount(), 1u);
    EXPECT_EQ(backend.starts[0].project, 12u);
    EXPECT_EQ(backend.starts[0].task, 5u);
    EXPECT_EQ(backend.savedAttempts.back(), at("2026-03-02 09:00:00"));

    // An answer after the period started nothing, but counts as the attempt.
    backend.tracking = false;
    Clock::SetNow(at("2026-03-02 17:00:00"));
    answer(12, 5);
    EXPECT_EQ(backend.startCount(), 1u);
    EXPECT_EQ(backend.savedAttempts.back(), at("2026-03-02 17:00:00"));
    controller.stop();
    unsubscribe();
}

TEST_F(AutoStartStopControllerTest, RuleChanges)
{
    Clock::SetNow(at("2026-03-02 09:00:00"));
    Preferences::ConsentAutoStartStop.Set(true);
    Controller controller;
    startWith(controller, daysRule(7, {kMondays}));
    ASSERT_EQ(backend.startCount(), 1u);

    // Only the name differs: not installed, nothing rescheduled.
    const std::size_t posted = controller.dues.size();
    Rules renamed = daysRule(7, {kMondays});
    renamed.automatic_tracking_days_rule.name = "renamed";
    controller.updateRules(renamed, ShiftPeriodMap());
    EXPECT_EQ(controller.dues.size(), posted);
    EXPECT_TRUE(Preferences::ConsentAutoStartStop.Get());

    // A rule without a period now ends tracking; one of another organisation withdraws the consent.
    controller.updateRules(daysRule(8, {{{Tuesday}, hours(9), hours(17)}}), ShiftPeriodMap());
    ASSERT_EQ(backend.stops.size(), 1u);
    EXPECT_EQ(backend.stops[0].first, NotificationSource::AUTO_START_STOP);
    EXPECT_FALSE(Preferences::ConsentAutoStartStop.Get());
    EXPECT_EQ(controller.lastDue(), at("2026-03-03 08:00:00"));
    EXPECT_EQ(controller.persistentState().organizationId(), 8u);

    // No rule at all: nothing scheduled, nothing started.
    controller.updateRules(Rules(), ShiftPeriodMap());
    EXPECT_EQ(controller.lastDue(), at("2026-03-03 08:00:00"));
    EXPECT_EQ(backend.startCount(), 1u);
}

TEST_F(AutoStartStopControllerTest, AFailingEvaluationIsLoggedAndTheWorkerGoesOn)
{
    Controller controller;
    startWith(controller, daysRule(7, {kMondays}));
    backend.failingTrackingQueries = 1;
    LogCapture log(Log::ERROR);
    Clock::SetNow(at("2026-03-02 08:00:00"));
    ASSERT_TRUE(eventually([&] { return LogCapture::count("Automatic start/stop evaluation failed") == 1; }));
    EXPECT_EQ(backend.startCount(), 0u);
    // The next trigger still runs on the same worker.
    TrackingStateChanged.notify(false, Project(), Task(), LimitInfo(), BreakInfo(),
                                NotificationSource::AUTO_START_STOP);
    Clock::SetNow(at("2026-03-02 08:00:01"));
    ASSERT_TRUE(eventually([&] { return backend.startCount() == 1; }));
}

TEST_F(AutoStartStopControllerTest, StopsFromAnyThreadAndStartsAgain)
{
    Controller controller;
    startWith(controller, daysRule(7, {kMondays}));
    controller.stop();
    // Stopped: nothing is scheduled, and a notification does nothing.
    const std::size_t posted = controller.dues.size();
    TrackingStateChanged.notify(false, Project(), Task(), LimitInfo(), BreakInfo(),
                                NotificationSource::AUTO_START_STOP);
    EXPECT_EQ(controller.dues.size(), posted);

    controller.start(); // subscribes again, a new worker
    EXPECT_EQ(controller.lastDue(), at("2026-03-02 08:00:00"));

    // A stop from the worker's own thread (here inside the evaluation's start) neither blocks nor crashes.
    class StoppingBackend : public Backend {
    public:
        AutoStartStopController* controller = nullptr;
        bool StartTracking(unsigned int p, unsigned int t, NotificationSource s, const ptime& a,
                           const ptime& b) override
        {
            controller->stop();
            return Backend::StartTracking(p, t, s, a, b);
        }
    };
    StoppingBackend stopping;
    stopping.controller = &controller;
    stopping.projects = backend.projects;
    Clock::SetNow(at("2026-03-02 08:00:00"));
    ASSERT_TRUE(eventually([&] { return stopping.startCount() == 1; }));
    controller.stop();
}

} // namespace
