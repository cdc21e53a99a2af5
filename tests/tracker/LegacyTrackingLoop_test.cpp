// The legacy tracking loop on its real "Tracking" work item, with scripted input on the fake clock.
#include "LoopStepper.h"
#include "TrackerFixture.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "model/TrackingStateData.h"

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

using namespace Kestrion;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using testing_support::LogCapture;
using tracker_testing::at;

namespace {

struct Span {
    const char* start;
    int tracked;
    int mouse;
};

class LegacyLoopTest : public tracker_testing::TrackerFixture {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        backend.legacyLoop = true;
        stepper.install();
        Clock::SetNow(at("10:03:27"));
        platform.inputAt = [this](const ptime& t) { return std::make_pair(mouseAt.count(t) != 0, false); };
    }
    void TearDown() override
    {
        stepper.release();
        tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        TrackerFixture::TearDown();
    }

    // The tracked project, also known to the backend's cache (the end of a tracking refreshes it from there).
    Project tracked(uint32_t idleTimeout)
    {
        Project p = website();
        p.metadata.idle_timeout = idleTimeout;
        backend.projects.insert(p);
        return p;
    }
    void start(const Project& project)
    {
        // The tracking takes no second before the test lets it (a limit left by an earlier case would).
        stepper.holdAt(Clock::Now());
        ASSERT_TRUE(tracker.StartTracking(project, Task(), NotificationSource::USER, ptime(), ptime()));
    }
    bool runUntil(const char* time) { return stepper.runUntil(at(time), tracker); }
    void input(std::initializer_list<const char*> times)
    {
        for (const char* time : times) mouseAt.insert(at(time));
    }
    std::vector<TrackedActivity> recorded()
    {
        std::lock_guard lock(backend.mutex_);
        return backend.recorded;
    }
    void expectRecorded(const std::vector<Span>& spans)
    {
        const std::vector<TrackedActivity> blocks = recorded();
        ASSERT_EQ(blocks.size(), spans.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            SCOPED_TRACE(spans[i].start);
            EXPECT_EQ(blocks[i].start, at(spans[i].start));
            EXPECT_EQ(blocks[i].reading.tracked, spans[i].tracked);
            EXPECT_EQ(blocks[i].reading.mouse, spans[i].mouse);
        }
    }
    std::string state(const std::string& key)
    {
        std::lock_guard lock(backend.mutex_);
        return backend.state[key];
    }
    tracker_testing::LoopStepper stepper;
    std::set<ptime> mouseAt;
};

TEST_F(LegacyLoopTest, ClosedSlotsWaitForInputAndAStopFromAnotherThreadRecordsTheRest)
{
    LogCapture log(Log::DEBUG);
    input({"10:05:00", "10:09:00", "10:12:00", "10:13:00", "10:13:29"});
    start(tracked(300));
    ASSERT_TRUE(runUntil("10:03:27"));
    EXPECT_TRUE(LogCapture::has("(START) Tracking Started: [Website:0] by [USER]"));
    EXPECT_EQ(state("tracking_since"), "2026-03-02T10:03:27Z");

    // The first slot closed at 10:10:00 and is held back until the next second with input.
    ASSERT_TRUE(runUntil("10:11:59"));
    EXPECT_TRUE(recorded().empty());
    ASSERT_TRUE(runUntil("10:12:00"));
    expectRecorded({{"10:03:27", 393, 2}});
    EXPECT_EQ(state("tracking_since"), "2026-03-02T10:10:00Z");
    {
        // The posted block leaves the saved trace at once: a resume after a crash now must not record it again.
        std::lock_guard lock(backend.mutex_);
        ASSERT_EQ(backend.saved.size(), 1u);
        EXPECT_EQ(backend.saved.front().start, at("10:10:00"));
    }

    ASSERT_TRUE(runUntil("10:13:29"));
    std::optional<NotificationSource> stopped;
    auto unsubscribe = TrackingStateChanged.subscribe(
        [&](bool tracking, const Project&, const Task&, const LimitInfo&, const BreakInfo&, NotificationSource why) {
            if (!tracking) stopped = why;
        });
    EXPECT_TRUE(tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds()));
    unsubscribe();
    EXPECT_FALSE(tracker.isTracking());
    EXPECT_EQ(stopped, NotificationSource::USER);
    // The stop came in the second of the last iteration: that second's input is taken out again.
    expectRecorded({{"10:03:27", 393, 2}, {"10:10:00", 209, 2}});
    EXPECT_TRUE(LogCapture::has("Backout THIS second"));
    EXPECT_TRUE(LogCapture::has("(STOP) Tracking Stopped: [Website:0] by [USER]"));
    EXPECT_EQ(state("tracking_since"), "");
    ASSERT_EQ(backend.trackingStates.size(), 2u);
    EXPECT_TRUE(backend.trackingStates[0].tracking);
    EXPECT_EQ(backend.trackingStates[0].project_id, 7u);
    EXPECT_FALSE(backend.trackingStates[1].tracking);
    EXPECT_EQ(backend.trackingStates[1].source, NotificationSource::USER);
}

TEST_F(LegacyLoopTest, AStopInTheSecondASlotStartsRecordsNoEmptyBlock)
{
    LogCapture log(Log::DEBUG);
    Clock::SetNow(at("10:09:50"));
    start(tracked(0));
    ASSERT_TRUE(runUntil("10:10:00"));
    EXPECT_TRUE(tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds()));
    expectRecorded({{"10:09:50", 10, 0}});
    EXPECT_EQ(LogCapture::count("Discarding empty activity record. session duration : "), 1);
}

TEST_F(LegacyLoopTest, IdleCutsTheBlockAtTheLastInputAndAStopWhileIdleAddsNoBlock)
{
    LogCapture log(Log::AUDIT);
    std::vector<ptime> idleStarts;
    auto unsubscribe = IdleStarted.subscribe(
        [&](const ptime& since, const Project&, const Task&) { idleStarts.push_back(since); });
    input({"10:03:40"});
    start(tracked(30)); // idle after more than 60 s without input

    ASSERT_TRUE(runUntil("10:04:40"));
    EXPECT_TRUE(recorded().empty());
    ASSERT_TRUE(runUntil("10:04:41"));
    // Cut at the last input plus one second; the one second with input scales away in the cut.
    expectRecorded({{"10:03:27", 14, 0}});
    EXPECT_EQ(state("tracking_since"), ""); // no work open from the idle start
    EXPECT_EQ(state("idle_spans"), "2026-03-02T10:03:41Z@0///");
    EXPECT_EQ(idleStarts, std::vector<ptime>{at("10:03:40")});
    EXPECT_TRUE(LogCapture::has("(IDLE) User went idle while tracking : [Website:0] for 61 seconds"));

    // Idle across the slot boundary, then stopped: the idle time becomes no block.
    ASSERT_TRUE(runUntil("10:12:00"));
    EXPECT_TRUE(tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds()));
    unsubscribe();
    expectRecorded({{"10:03:27", 14, 0}});
    EXPECT_TRUE(LogCapture::has("(STOP) Tracking Stopped: [Website:0] by [USER]"));
}

TEST_F(LegacyLoopTest, InputAfterIdlePromptsAndEndsTheRun)
{
    LogCapture log(Log::AUDIT);
    std::optional<ptime> promptedFrom;
    IdleAnswer answer;
    auto unsubscribe = IdlePrompt.subscribe([&](const ptime& since, const Project&, const Task&, IdleAnswer a) {
        promptedFrom = since;
        answer = a;
    });
    input({"10:03:40", "10:06:00"});
    start(tracked(30));

    EXPECT_FALSE(runUntil("10:06:00")) << "the run ends when the user is back";
    unsubscribe();
    EXPECT_EQ(promptedFrom, at("10:03:41"));
    EXPECT_TRUE(LogCapture::has("(IDLE_WAKE) User returned from idle while tracking : [Website:0] after 140 seconds"));
    EXPECT_TRUE(LogCapture::has("(STOP) Tracking Stopped: [Website:0] by [IDLE]"));
    expectRecorded({{"10:03:27", 14, 0}});

    // The host answers later; the answer restarts tracking.
    ASSERT_TRUE(answer);
    answer(false, false, 7, 0);
    EXPECT_EQ(LogCapture::count("(IDLE_ANSWER) User reponded to while tracking : [7:0]"), 1);
    EXPECT_TRUE(tracker.isTracking());
    EXPECT_EQ(tracker.trackingSource(), NotificationSource::IDLE);
}

// Iterations that fall between whole seconds: the kept idle time starts where the recorded block ended.
TEST_F(LegacyLoopTest, KeptIdleTimeStartsWhereTheRecordedTimeEnds)
{
    IdleAnswer answer;
    std::optional<ptime> promptedFrom;
    auto unsubscribe = IdlePrompt.subscribe([&](const ptime& since, const Project&, const Task&, IdleAnswer a) {
        promptedFrom = since;
        answer = a;
    });
    Clock::SetNow(at("10:03:27.500"));
    input({"10:03:40", "10:06:00"});
    start(tracked(30));
    EXPECT_FALSE(runUntil("10:06:01")); // the return at 10:06:00.500 ends the run
    unsubscribe();
    EXPECT_EQ(promptedFrom, at("10:03:41"));
    ASSERT_TRUE(answer);
    Clock::SetNow(at("10:06:30"));
    answer(true, false, 7, 0);
    const std::vector<TrackedActivity> blocks = recorded();
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].start + seconds(blocks[0].reading.tracked), at("10:03:41"));
    EXPECT_EQ(blocks[1].start, at("10:03:41"));
    EXPECT_EQ(blocks[1].start + seconds(blocks[1].reading.tracked), at("10:06:30"));
}

TEST_F(LegacyLoopTest, TheAutomaticIdleAnswerRestartsTrackingOnceTheLoopHasEnded)
{
    LogCapture log(Log::AUDIT);
    int prompts = 0;
    auto unsubscribe =
        IdlePrompt.subscribe([&](const ptime&, const Project&, const Task&, IdleAnswer) { ++prompts; });
    input({"10:03:40", "10:06:00"});
    Project project = tracked(30);
    start(project);
    ASSERT_TRUE(runUntil("10:05:00"));

    // Idle detection switched off while idle: the user's return is answered without a prompt.
    project.metadata.idle_timeout = 0;
    tracker.updateActiveProject(project);
    runUntil("10:06:00");
    ASSERT_TRUE(testing_support::eventually(
        [&] { return LogCapture::count("(START) ") == 2 && tracker.isTracking(); }, std::chrono::seconds(30)));
    unsubscribe();
    EXPECT_EQ(prompts, 0);
    EXPECT_EQ(LogCapture::count("(IDLE_ANSWER) User reponded to while tracking : [7:0]"), 1);
    EXPECT_EQ(LogCapture::count("(IDLE_RESUME_FAILED) "), 0);
    EXPECT_TRUE(LogCapture::has("(START) Tracking Started: [Website:0] by [IDLE]"));
}

TEST_F(LegacyLoopTest, SlotsOfAnIntervalThatDoesNotDivideTheHourFollowEachOther)
{
    Configuration::Set<int>("activity.report_interval", 420);
    Clock::SetNow(at("10:55:00"));
    start(tracked(0)); // no idle detection: every closed slot is posted a second later
    ASSERT_TRUE(runUntil("11:07:01"));
    expectRecorded({{"10:55:00", 60, 0}, {"10:56:00", 420, 0}, {"11:03:00", 240, 0}});
}

TEST_F(LegacyLoopTest, StopsOfTheLoopItselfAndTheirReasons)
{
    using S = NotificationSource;
    struct Case {
        const char* name;
        std::function<void(Project&)> before; // the project and settings at the start
        std::function<void(Project&)> during; // a change at 10:03:40
        S reason;
        const char* audit; // empty: not checked
        bool finalBlock;
    };
    const Case cases[] = {
        {"this client no longer allowed", [](Project&) {}, [](Project& p) { p.metadata.clients_allowed = 2; },
         S::PROJECT_CONFIGURATION_CLIENT, "", true},
        {"input consent withdrawn", [](Project&) {}, [](Project&) { Preferences::ConsentInput.Set(false); },
         S::PROJECT_CONFIGURATION_INPUT,
         "(TRACKING_STOPPED) Tracking is stopped for project(7) due to Input data consent/permission", true},
        {"screenshot and URL consents withdrawn: the later check wins",
         [](Project& p) {
             p.metadata.screen_frequency = 1;
             p.metadata.app_tracking = 2;
         },
         [](Project&) {
             Preferences::ConsentScreenshots.Set(false);
             Preferences::ConsentUrls.Set(false);
         },
         S::PROJECT_CONFIGURATION_URL, "(TRACKING_STOPPED) Tracking is stopped for project(7) due to URLs data consent/permission",
         true},
        {"timesheet locked: the running slot is dropped", [](Project&) {},
         [](Project& p) { p.metadata.locked_until = Clock::NowSeconds() + seconds(1); }, S::TIMESHEET,
         "(TRACKING_STOPPED) Stop tracking of project(7) because the timesheet for the project is locked until "
         "2026-03-02 10:03:40Z",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(Log::AUDIT);
        Clock::SetNow(at("10:03:27"));
        restartTracker();
        {
            std::lock_guard lock(backend.mutex_);
            backend.recorded.clear();
        }
        Preferences::ConsentInput.Set(true);
        Preferences::ConsentScreenshots.Set(true);
        Preferences::ConsentUrls.Set(true);
        Project project = website();
        c.before(project);
        backend.projects.clear();
        backend.projects.insert(project);
        start(project);
        ASSERT_TRUE(runUntil("10:03:39"));
        c.during(project);
        tracker.updateActiveProject(project);
        EXPECT_FALSE(runUntil("10:03:50")) << "ends in the second of the change";
        EXPECT_EQ(tracker.trackingSource(), c.reason);
        EXPECT_TRUE(LogCapture::has("(STOP) Tracking Stopped: [Website:0] by [" + to_string(c.reason) + "]"));
        if (*c.audit) {
            EXPECT_TRUE(LogCapture::has(c.audit));
        }
        EXPECT_EQ(recorded().size(), c.finalBlock ? 1u : 0u);
    }
}

TEST_F(LegacyLoopTest, ALimitUsedUpStopsTheRunAfterOneWarning)
{
    LogCapture log(Log::AUDIT);
    LimitInfo limits;
    limits.dailyPeriod.period_id = "day";
    limits.dailyPeriod.allowed = seconds(3600);
    limits.dailyPeriod.used = seconds(3580); // 20 s left at the start
    backend.limits = limits;
    std::vector<long> warnings;
    auto unsubscribe = LimitApproaching.subscribe(
        [&](const boost::posix_time::time_duration& left, const Project&, const Task&, const LimitInfo&) {
            warnings.push_back(left.total_seconds());
        });
    start(tracked(0));
    EXPECT_FALSE(runUntil("10:04:00"));
    unsubscribe();
    EXPECT_EQ(warnings, std::vector<long>{20});
    EXPECT_TRUE(LogCapture::has("(STOP) Tracking Stopped: [Website:0] by [LIMIT]"));
    expectRecorded({{"10:03:27", 20, 0}});
}

TEST_F(LegacyLoopTest, AStopFromALoopSubscriberTakesEffectAtTheLoopsNextWait)
{
    LogCapture log(Log::AUDIT);
    std::optional<bool> answered;
    auto unsubscribe = TrackingUpdated.subscribe([&](const Project&, const Task&, const LimitInfo&, const BreakInfo&,
                                                     unsigned int) {
        if (Clock::NowSeconds() == at("10:04:00") && !answered) {
            answered = tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds());
            EXPECT_TRUE(tracker.isTracking()) << "returns without waiting for its own thread";
        }
    });
    start(tracked(0));
    EXPECT_FALSE(runUntil("10:04:10"));
    unsubscribe();
    EXPECT_EQ(answered, true);
    EXPECT_TRUE(LogCapture::has("(STOP) Tracking Stopped: [Website:0] by [USER]"));
    expectRecorded({{"10:03:27", 33, 0}});
}

TEST_F(LegacyLoopTest, AnExceptionEndsTheRunAsAnErrorWithoutTheEndSteps)
{
    LogCapture log(Log::DEBUG);
    auto unsubscribe = TrackingUpdated.subscribe(
        [&](const Project&, const Task&, const LimitInfo&, const BreakInfo&, unsigned int) {
            if (Clock::NowSeconds() == at("10:03:30")) throw std::runtime_error("scripted failure");
        });
    start(tracked(0));
    EXPECT_FALSE(runUntil("10:04:00"));
    unsubscribe();
    EXPECT_EQ(LogCapture::count("Exception occurred, ignoring : type: std::runtime_error what: scripted failure"), 1);
    EXPECT_TRUE(LogCapture::has("(STOP) Tracking Stopped: [Website:0] by [ERROR]"));
    EXPECT_TRUE(LogCapture::has("Tracking Thread Exit"));
    EXPECT_EQ(backend.trackingStates.size(), 1u) << "no stop record";
    EXPECT_EQ(state("tracking_since"), "2026-03-02T10:03:27Z");
    EXPECT_TRUE(recorded().empty());
}

} // namespace
