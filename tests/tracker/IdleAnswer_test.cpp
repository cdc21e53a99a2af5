#include "TrackerFixture.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/ThreadState.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "tracker/SessionFeatures.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace Kestrion;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using testing_support::LogCapture;
using tracker_testing::at;

namespace {

// The tracker's sequence, and the stops asked of it from elsewhere.
struct TrackerAccess : ActivityTracker {
    static Sequence& sequenceOf(ActivityTracker& tracker) { return tracker.*(&TrackerAccess::sequence); }
    static unsigned stopsAskedOf(ActivityTracker& tracker) { return (tracker.*(&TrackerAccess::stopsAsked)).load(); }
};

class IdleAnswerTest : public tracker_testing::TrackerFixture {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        // A restarted tracking takes its first tick and then waits, without moving the clock, until stopped (each
        // sleep an interruption point, as the clock's own: a stop of the scheduler ends the prompts' watch).
        Clock::SetSleepHook([](const time_duration&) { boost::this_thread::sleep_for(boost::chrono::milliseconds(1)); });
        Project other = website(9);
        other.name = "Other";
        Project locked = website(11);
        locked.metadata.locked_until = at("10:10:00");
        Project needsTask = website(12);
        needsTask.metadata.allow_project_tracking = false;
        for (const Project& project : {website(), other, locked, needsTask}) backend.projects.insert(project);
        tracker.setActiveProject(website(), LimitInfo(), Task(), false);
        unsubscribeDiscarded = TimeDiscarded.subscribe([this](const time_duration& d, NotificationSource reason) {
            std::lock_guard<std::mutex> lock(discardedMutex_);
            discarded_.push_back({d, reason});
        });
        unsubscribePrompt =
            IdlePrompt.subscribe([this](const ptime& start, const Project&, const Task&, IdleAnswer answer) {
                promptStart = start;
                idleAnswer = std::move(answer);
            });
    }
    void TearDown() override
    {
        tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        unsubscribeDiscarded();
        unsubscribePrompt();
        TrackerFixture::TearDown();
    }
    time_duration recordedTime(uint32_t projectId)
    {
        time_duration total;
        for (const TrackedActivity& block : backend.recorded)
            if (block.project == projectId) total += seconds(block.reading.tracked);
        return total;
    }

    // The stops that found a tracking to end so far.
    int stopEvents()
    {
        std::lock_guard lock(backend.mutex_);
        return static_cast<int>(std::count_if(backend.analytics.begin(), backend.analytics.end(),
                                              [](const auto& e) { return e.first == "ClientApp_StopTracking"; }));
    }
    struct Discarded {
        time_duration duration;
        NotificationSource reason;
    };
    // The notices so far: they come from the tracking's threads.
    std::vector<Discarded> discarded()
    {
        std::lock_guard<std::mutex> lock(discardedMutex_);
        return discarded_;
    }
    void clearDiscarded()
    {
        std::lock_guard<std::mutex> lock(discardedMutex_);
        discarded_.clear();
    }
    // A round on the given loop from 10:00 with input as idleThenBack has it, the log and the notices cleared.
    void beginIdleRound(bool legacy)
    {
        backend.legacyLoop = legacy;
        LogCapture::clear();
        clearDiscarded();
        Clock::SetNow(at("10:00:00"));
        // Each round tracks the same span again: on a tracker and store as after a restart.
        tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        restartTracker();
        tracker.setActiveProject(website(), LimitInfo(), Task(), false);
        idleThenBack();
    }
    // Input until 10:00:10 and again from 10:04:00; each sleep of a loop passes a little real time and moves the
    // clock by its length.
    void idleThenBack()
    {
        Clock::SetSleepHook([](const time_duration& d) {
            boost::this_thread::sleep_for(boost::chrono::microseconds(200));
            Clock::Advance(d);
        });
        platform.inputAt = [](const ptime& t) {
            const bool input = t < at("10:00:10") || t >= at("10:04:00");
            return std::make_pair(input, false);
        };
    }
    // The tracked project with a one-minute idle timeout.
    Project idleProject()
    {
        Project project = website();
        project.metadata.idle_timeout = 60;
        backend.projects.insert(project);
        return project;
    }
    // Tallies the starts announced with the source IDLE (from the tracking's threads) while it lives.
    class IdleStarts {
    public:
        IdleStarts()
        {
            unsubscribe_ = TrackingStateChanged.subscribe([this](bool tracking, const Project&, const Task&,
                                                                 const LimitInfo&, const BreakInfo&,
                                                                 NotificationSource source) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (tracking && source == NotificationSource::IDLE) ++count_;
            });
            std::lock_guard<std::mutex> lock(mutex_);
            count_ = 0; // the notification replays its last value to a new subscriber
        }
        ~IdleStarts() { unsubscribe_(); }
        int count()
        {
            std::lock_guard<std::mutex> lock(mutex_);
            return count_;
        }

    private:
        std::mutex mutex_;
        int count_ = 0;
        std::function<void()> unsubscribe_;
    };

    std::mutex discardedMutex_;
    std::vector<Discarded> discarded_;
    ptime promptStart;
    IdleAnswer idleAnswer;
    std::function<void()> unsubscribeDiscarded, unsubscribePrompt;
};

TEST_F(IdleAnswerTest, AnswersTable)
{
    using S = NotificationSource;
    struct Case {
        const char* name;
        unsigned int projectId;
        unsigned int taskId;
        bool keep, stop;
        int recordedMinutes; // for the named project
        std::optional<S> discardedWith; // 21 minutes announced with this reason
        bool restarts;
    };
    // Idle from 10:00, back at 10:20, answered at 10:21.
    const Case cases[] = {
        {"keep and go on", 7, 0, true, false, 21, std::nullopt, true},
        {"discard and go on", 7, 0, false, false, 0, S::IDLE, true},
        {"keep and stop", 7, 0, true, true, 21, std::nullopt, false},
        {"discard and stop", 7, 0, false, true, 0, S::IDLE, false},
        {"the kept time goes to the named project", 9, 0, true, false, 21, std::nullopt, true},
        {"an unknown project takes no time", 42, 0, true, false, 0, S::CONFIGURATION, false},
        {"a timesheet locked over the idle time refuses it", 11, 0, true, false, 0, S::TIMESHEET, false},
        {"a project that needs a task refuses time without one", 12, 0, true, false, 0, S::PROJECT_CONFIGURATION,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        backend.recorded.clear();
        clearDiscarded();
        const int refreshes = backend.limitRefreshes;
        Clock::SetNow(at("10:21:00"));
        // Each answer on a tracker and store of its own: the same idle span is answered in every row.
        backend.forgetStore();
        ActivityTracker tracker(scheduler);
        tracker.setActiveProject(website(), LimitInfo(), Task(), false);
        const std::shared_ptr<void> stopAtEnd(nullptr, [&](void*) { tracker.StopTracking(S::USER, Clock::NowSeconds()); });
        tracker.HandleIdleResponse(c.projectId, c.taskId, 600, at("10:00:00"), at("10:20:00"), at("10:21:00"), c.keep,
                                   c.stop);

        EXPECT_EQ(recordedTime(c.projectId), minutes(c.recordedMinutes));
        EXPECT_EQ(recordedTime(7) + recordedTime(9), minutes(c.recordedMinutes));
        for (const TrackedActivity& block : backend.recorded)
            EXPECT_NE(block.reading.flags & SessionFeatures::IdleTime, 0u);
        if (c.discardedWith) {
            ASSERT_EQ(discarded().size(), 1u);
            EXPECT_EQ(discarded()[0].duration, minutes(21));
            EXPECT_EQ(discarded()[0].reason, *c.discardedWith);
        } else {
            EXPECT_TRUE(discarded().empty());
        }
        EXPECT_GT(backend.limitRefreshes, refreshes);
        EXPECT_EQ(tracker.isTracking(), c.restarts);
        if (c.restarts) {
            EXPECT_EQ(tracker.trackingSource(), S::IDLE);
            EXPECT_EQ(tracker.getActiveProjectId(), 7u); // the restart takes the active project, not the named one
        }
        EXPECT_EQ(log.count("(IDLE_ANSWER) User reponded to while tracking : [" + std::to_string(c.projectId) +
                            ":0] after 60 seconds with KeepIdle: " + (c.keep ? "1" : "0") +
                            " / StopTracking: " + (c.stop ? "1" : "0")),
                  1);
        EXPECT_EQ(
            log.count(std::string("KeepIdle: ") + (c.keep ? "1" : "0") + " StopTracking: " + (c.stop ? "1" : "0")), 1);
        tracker.StopTracking(S::USER, at("10:21:00"));
        tracker.setActiveProject(website(), LimitInfo(), Task(), false);
    }
}

TEST_F(IdleAnswerTest, KeptTimeCutByALimitStopsTracking)
{
    backend.limits.dailyPeriod.period_id = "day";
    backend.limits.dailyPeriod.allowed = boost::posix_time::hours(8);
    backend.limits.dailyPeriod.used = boost::posix_time::hours(8) - minutes(5);
    backend.recordedCountsIntoLimits = true;
    Clock::SetNow(at("10:21:00"));
    tracker.HandleIdleResponse(7, 0, 600, at("10:00:00"), at("10:20:00"), at("10:21:00"), true, false);
    EXPECT_EQ(recordedTime(7), minutes(5));
    ASSERT_EQ(discarded().size(), 1u);
    EXPECT_EQ(discarded()[0].duration, minutes(16));
    EXPECT_EQ(discarded()[0].reason, NotificationSource::LIMIT);
    EXPECT_FALSE(tracker.isTracking());
}

TEST_F(IdleAnswerTest, AnAnswerWhileTrackingRunsLeavesThatTrackingAlone)
{
    LogCapture log(Log::AUDIT);
    Clock::SetNow(at("10:21:00"));
    ASSERT_TRUE(tracker.StartTracking(backend.GetProject(9), Task(), NotificationSource::USER, ptime(), ptime()));
    tracker.HandleIdleResponse(7, 0, 600, at("10:00:00"), at("10:20:00"), at("10:21:00"), true, false);
    EXPECT_EQ(recordedTime(7), minutes(21));
    EXPECT_TRUE(log.has("(IDLE_RESUME_FAILED) Tracking already started?"));
    EXPECT_TRUE(tracker.isTracking());
    EXPECT_EQ(tracker.trackingSource(), NotificationSource::USER);
    EXPECT_EQ(tracker.getActiveProjectId(), 9u);
}

// The host answers inside the prompt's notification, on the thread of the tracking that is ending: the answer
// takes effect once that tracking's work item has finished, and tracking goes on.
TEST_F(IdleAnswerTest, AnAnswerGivenAtOnceInsideThePromptRestartsTracking)
{
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy loop" : "session");
        LogCapture log(Log::AUDIT);
        beginIdleRound(legacy);
        IdleStarts idleStarts;
        auto answerAtOnce = IdlePrompt.subscribe(
            [](const ptime&, const Project&, const Task&, IdleAnswer answer) { answer(false, false, 7, 0); });
        ASSERT_TRUE(tracker.StartTracking(idleProject(), Task(), NotificationSource::USER, ptime(), ptime()));
        // The restart by the answer, announced and running, before the stop.
        EXPECT_TRUE(testing_support::eventually([&] { return idleStarts.count() == 1 && tracker.isTracking(); },
                                                std::chrono::seconds(10), std::chrono::milliseconds(1)));
        answerAtOnce();
        ASSERT_TRUE(tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds()));
        EXPECT_TRUE(testing_support::eventually([] { return LogCapture::count("(IDLE_ANSWER) ") >= 1; },
                                                std::chrono::seconds(5), std::chrono::milliseconds(1)));
        platform.inputAt = nullptr;
        // From here the loop waits, without moving the clock, until stopped.
        Clock::SetSleepHook([](const time_duration&) { boost::this_thread::sleep_for(boost::chrono::milliseconds(1)); });
        EXPECT_EQ(idleStarts.count(), 1);
        EXPECT_FALSE(tracker.isTracking());
        EXPECT_EQ(LogCapture::count("(IDLE_RESUME_FAILED) "), 0);
        EXPECT_EQ(LogCapture::count("(IDLE_ANSWER) "), 1);
        ASSERT_FALSE(discarded().empty());
        EXPECT_EQ(discarded().front().reason, NotificationSource::IDLE);
    }
}

// A stop that finds no tracking, asked from another thread after the ending tracking's work item has finished
// and before the answer given inside its prompt takes effect, stops nothing: the answer still restarts tracking.
TEST_F(IdleAnswerTest, AStopWithNothingToStopWhileAnAnswerWaitsLetsTheAnswerRestartTracking)
{
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy loop" : "session");
        LogCapture log(Log::AUDIT);
        beginIdleRound(legacy);
        IdleStarts idleStarts;
        std::atomic<int> prompts{0};
        std::atomic<int> stopWasNoOp{-1}; // 1: the stop found nothing running
        auto stopThenAnswer = IdlePrompt.subscribe([&](const ptime&, const Project&, const Task&, IdleAnswer answer) {
            if (prompts++ != 0) return;
            // Runs once the ending tracking has ended, before the answer queued below (tasks run in order).
            TrackerAccess::sequenceOf(tracker).post([&] {
                const bool running = tracker.isTracking();
                tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds());
                stopWasNoOp = running ? 0 : 1;
            });
            answer(false, false, 7, 0);
        });
        ASSERT_TRUE(tracker.StartTracking(idleProject(), Task(), NotificationSource::USER, ptime(), ptime()));
        EXPECT_TRUE(testing_support::eventually([&] { return idleStarts.count() == 1 && tracker.isTracking(); },
                                                std::chrono::seconds(10), std::chrono::milliseconds(1)));
        EXPECT_EQ(stopWasNoOp.load(), 1);
        EXPECT_EQ(tracker.trackingSource(), NotificationSource::IDLE);
        stopThenAnswer();
        ASSERT_TRUE(tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds()));
        platform.inputAt = nullptr;
        // From here the loop waits, without moving the clock, until stopped.
        Clock::SetSleepHook([](const time_duration&) { boost::this_thread::sleep_for(boost::chrono::milliseconds(1)); });
        EXPECT_EQ(LogCapture::count("(IDLE_ANSWER) "), 1);
        EXPECT_EQ(LogCapture::count("(IDLE_RESUME_FAILED) "), 0);
    }
}

// A stop asked from another thread while an answer given inside the prompt waits for the ending tracking is the
// later word: the answer's idle time is announced as discarded and tracking is not started again.
TEST_F(IdleAnswerTest, AStopWhileAnAnswerWaitsForTheEndingTrackingKeepsTrackingStopped)
{
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy loop" : "session");
        backend.legacyLoop = legacy;
        LogCapture log(Log::AUDIT);
        LogCapture::clear();
        clearDiscarded();
        Clock::SetNow(at("10:00:00"));
        // Each round tracks the same span again: on a tracker and store as after a restart.
        restartTracker();
        tracker.setActiveProject(website(), LimitInfo(), Task(), false);
        // Each sleep of a loop passes a little real time and moves the clock by its length.
        Clock::SetSleepHook([](const time_duration& d) {
            boost::this_thread::sleep_for(boost::chrono::microseconds(200));
            Clock::Advance(d);
        });
        platform.inputAt = [](const ptime& t) { return std::make_pair(t < at("10:00:10") || t >= at("10:04:00"), false); };
        std::atomic<bool> stopperMade{false};
        std::atomic<int> prompts{0};
        std::thread stopper;
        auto answerThenStop = IdlePrompt.subscribe([&](const ptime&, const Project&, const Task&, IdleAnswer answer) {
            if (prompts++ != 0) return;
            answer(false, false, 7, 0);
            const unsigned stopsBefore = TrackerAccess::stopsAskedOf(tracker);
            stopper = std::thread([&] {
                tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds());
            });
            stopperMade = true;
            // The stop has been asked (it is queued behind the answer) before this tracking ends.
            EXPECT_TRUE(testing_support::eventually([&] { return TrackerAccess::stopsAskedOf(tracker) > stopsBefore; },
                                                    std::chrono::seconds(5), std::chrono::milliseconds(1)));
        });
        Project project = website();
        project.metadata.idle_timeout = 60;
        backend.projects.insert(project);
        ASSERT_TRUE(tracker.StartTracking(project, Task(), NotificationSource::USER, ptime(), ptime()));
        ASSERT_TRUE(testing_support::eventually([&] { return stopperMade.load(); },
                                                std::chrono::seconds(10), std::chrono::milliseconds(1)));
        stopper.join();
        ASSERT_TRUE(testing_support::eventually([&] { return LogCapture::count("(IDLE_ANSWER) ") == 1; },
                                                std::chrono::seconds(5), std::chrono::milliseconds(1)));
        // The answer runs as the tracking's work item ends: once no tracking thread is left, it has returned (a
        // restart would have left one).
        testing_support::eventually([] { return testing_support::threadsNamed("work[Tracking]").empty(); });
        EXPECT_FALSE(tracker.isTracking());
        EXPECT_EQ(LogCapture::count("(IDLE_RESUME_FAILED) "), 0);
        ASSERT_FALSE(discarded().empty());
        EXPECT_EQ(discarded().front().reason, NotificationSource::IDLE);
        answerThenStop();
        tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        platform.inputAt = nullptr;
        // From here the loop waits, without moving the clock, until stopped.
        Clock::SetSleepHook([](const time_duration&) { boost::this_thread::sleep_for(boost::chrono::milliseconds(1)); });
    }
}

// The whole road: the session goes idle, the idle session ends at the user's return with the prompt, and the
// answer given a minute later keeps the time and tracking goes on.
// The older loop reads its ticks from the microsecond clock, an answer reads whole seconds: an answer given at once,
// in the wake's own second, is no reading behind the wake. No pass of the clock begins, the idle time is discarded up
// to the answer, and the work after it is recorded whole.
TEST_F(IdleAnswerTest, AnAnswerInTheWakesOwnSecondBeginsNoPassAndKeepsTheWorkAfterIt)
{
    LogCapture log;
    beginIdleRound(true);
    Clock::SetNow(at("10:00:00") + boost::posix_time::milliseconds(495));
    IdleStarts idleStarts;
    auto answerAtOnce = IdlePrompt.subscribe(
        [](const ptime&, const Project&, const Task&, IdleAnswer answer) { answer(false, false, 7, 0); });
    const std::shared_ptr<void> unsubscribeAtEnd(nullptr, [&](void*) { answerAtOnce(); });
    ASSERT_TRUE(tracker.StartTracking(idleProject(), Task(), NotificationSource::USER, ptime(), ptime()));
    ASSERT_TRUE(testing_support::eventually([&] { return idleStarts.count() == 1 && tracker.isTracking(); },
                                            std::chrono::seconds(10), std::chrono::milliseconds(1)));
    const ptime restarted = tracker.getTrackingStart();
    ASSERT_TRUE(testing_support::eventually([&] { return Clock::Now() >= restarted + seconds(30); },
                                            std::chrono::seconds(10), std::chrono::milliseconds(1)));
    ASSERT_TRUE(tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds()));
    EXPECT_EQ(log.countContaining("The clock was set back"), 0);
    EXPECT_EQ(log.countContaining("Recorded time is not recorded again"), 0);
    // One discard, the idle time's, which ends where the restarted tracking begins.
    ASSERT_EQ(discarded().size(), 1u);
    EXPECT_EQ(discarded()[0].reason, NotificationSource::IDLE);
    time_duration afterRestart = seconds(0);
    for (const TrackedActivity& block : backend.recorded)
        if (block.start >= restarted) afterRestart += seconds(block.reading.tracked);
    EXPECT_GE(afterRestart, seconds(30));
}

// A start made here while a prompt is out, dated ahead of the clock (a caller's time), ends the prompt's time where
// the clock was at the start: the kept idle time reaches no second the clock had not reached.
TEST_F(IdleAnswerTest, AStartDatedAheadOfTheClockEndsThePromptsTimeAtTheReading)
{
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy loop" : "session");
        backend.legacyLoop = legacy;
        Clock::SetNow(at("10:20:07"));
        restartTracker();
        backend.recorded.clear();
        tracker.setActiveProject(website(), LimitInfo(), Task(), false);
        idleAnswer = nullptr;
        tracker.NotifyIdleWake(website(), Task(), at("10:03:27"), at("10:18:27"));
        ASSERT_TRUE(idleAnswer);
        tracker.StartTracking(website(), Task(), NotificationSource::USER, at("10:30:07"), ptime());
        tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        Clock::SetNow(at("10:21:07"));
        idleAnswer(true, true, 7, 0);
        // The seconds recorded from the idle start to the start's reading, and after it.
        long within = 0, beyond = 0;
        const auto overlap = [](const ptime& from, const ptime& to, const ptime& lower, const ptime& upper) {
            return std::max(0l, (std::min(to, upper) - std::max(from, lower)).total_seconds());
        };
        for (const TrackedActivity& block : backend.recorded) {
            const ptime end = block.start + seconds(block.reading.tracked);
            within += overlap(block.start, end, at("10:03:27"), at("10:20:07"));
            beyond += overlap(block.start, end, at("10:20:07"), ptime(boost::posix_time::pos_infin));
        }
        EXPECT_EQ(within, 1000);
        EXPECT_EQ(beyond, 0);
    }
}

TEST_F(IdleAnswerTest, IdleThenWakeThenAnswer)
{
    Project project = website();
    project.metadata.idle_timeout = 300;
    backend.projects.insert(project);
    tracker.setActiveProject(project, LimitInfo(), Task(), false);
    session_function_t function = tracker.setupWorkTracker(NotificationSource::USER, at("10:00:00"));
    bool ended = false;
    for (ptime t = at("10:00:00"); t <= at("10:40:00") && !ended; t += seconds(1)) {
        Clock::SetNow(t);
        platform.mouse = t <= at("10:02:10") || t >= at("10:30:00");
        ended = function(t, NotificationSource::NONE);
    }
    ASSERT_TRUE(ended);
    ASSERT_TRUE(idleAnswer);
    EXPECT_EQ(promptStart, at("10:02:11"));
    EXPECT_TRUE(tracker.isTrackingOrIdle());
    EXPECT_EQ(recordedTime(7), seconds(131));

    Clock::SetNow(at("10:31:00"));
    idleAnswer(true, false, 7, 0);
    EXPECT_EQ(recordedTime(7), minutes(31)); // 10:00:00 to 10:02:11, then the kept 10:02:11 to 10:31:00
    EXPECT_TRUE(tracker.isTracking());
    EXPECT_EQ(tracker.trackingSource(), NotificationSource::IDLE);
    EXPECT_EQ(tracker.getTrackingStart(), at("10:31:00"));
}

} // namespace
