// The automatic start/stop controller on the fake clock in Berlin's time zone: its worker runs the evaluations
// that fall due, across shift windows and daylight-saving days.
#include "AutoStartStopTestSupport.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"
#include "settings/Preferences.h"

namespace {

using namespace auto_start_stop_testing;
using testing_support::eventually;
using testing_support::LogCapture;

const AutomaticTrackingFixedPeriod kMondays{{Monday}, hours(9), hours(17)};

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
    const std::size_t posted = controller.postCount();
    Rules renamed = daysRule(7, {kMondays});
    renamed.automatic_tracking_days_rule.name = "renamed";
    controller.updateRules(renamed, ShiftPeriodMap());
    EXPECT_EQ(controller.postCount(), posted);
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
    ASSERT_TRUE(eventually([] { return threadsNamed("AutoStartStop") == 1; }));
    controller.stop();
    EXPECT_EQ(threadsNamed("AutoStartStop"), 0);
    // Stopped: nothing is scheduled, and a notification does nothing.
    const std::size_t posted = controller.postCount();
    TrackingStateChanged.notify(false, Project(), Task(), LimitInfo(), BreakInfo(),
                                NotificationSource::AUTO_START_STOP);
    EXPECT_EQ(controller.postCount(), posted);

    controller.start(); // subscribes again, a new worker
    EXPECT_EQ(controller.lastDue(), at("2026-03-02 08:00:00"));
    ASSERT_TRUE(eventually([] { return threadsNamed("AutoStartStop") == 1; }));

    // A stop from the worker's own thread (here inside the evaluation's start) neither blocks nor crashes, and
    // that worker ends.
    backend.onStart = [&] { controller.stop(); };
    Clock::SetNow(at("2026-03-02 08:00:00"));
    controller.wake();
    ASSERT_TRUE(eventually([&] { return backend.startCount() == 1; }));
    EXPECT_TRUE(eventually([] { return threadsNamed("AutoStartStop") == 0; }));
    backend.onStart = nullptr;

    // From another thread: one worker again, and none after its stop.
    std::thread([&] { controller.start(); }).join();
    ASSERT_TRUE(eventually([] { return threadsNamed("AutoStartStop") == 1; }));
    std::thread([&] { controller.stop(); }).join();
    EXPECT_EQ(threadsNamed("AutoStartStop"), 0);
}

} // namespace
