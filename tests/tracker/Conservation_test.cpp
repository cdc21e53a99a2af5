// Recorded plus discarded time equals the time on the clock, for both loops on their real work item: idle spells,
// a stop while idle for each way a tracking ends, the clock set back and forward, machine sleep, and a crash at
// every second of a slot followed by a resume. No second is recorded twice, no block outlasts its slot.
#include "LoopStepper.h"
#include "TrackerFixture.h"
#include "common/LogCapture.h"
#include "common/Watchdog.h"
#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "tracker/SessionFeatures.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using tracker_testing::at;

namespace {

constexpr uint32_t KeptIdleFlag = 0x10000000;

class ConservationTest : public tracker_testing::TrackerFixture, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        backend.legacyLoop = GetParam();
        stepper.install();
        Clock::SetNow(at("10:03:27"));
        platform.inputAt = [this](const ptime& t) {
            std::lock_guard lock(mutex);
            return std::make_pair(input && input(t), false);
        };
        unsubscribeDiscarded = TimeDiscarded.subscribe([this](const time_duration& d, NotificationSource) {
            std::lock_guard lock(mutex);
            discarded += d;
        });
        unsubscribePrompt = IdlePrompt.subscribe([this](const ptime&, const Project&, const Task&, IdleAnswer a) {
            std::lock_guard lock(mutex);
            answer = std::move(a);
        });
        reset();
    }
    void TearDown() override
    {
        stepper.release();
        tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        unsubscribeDiscarded();
        unsubscribePrompt();
        TrackerFixture::TearDown();
    }
    void reset()
    {
        std::lock_guard lock(mutex);
        discarded = seconds(0);
        answer = nullptr;
    }

    Project tracked(uint32_t idleTimeout)
    {
        Project p = website();
        p.metadata.idle_timeout = idleTimeout;
        backend.projects.insert(p);
        return p;
    }
    void setInput(std::function<bool(const ptime&)> script)
    {
        std::lock_guard lock(mutex);
        input = std::move(script);
    }

    // Runs the tracking until the clock reads `until`. A tracking that ends on the way has ended at the user's
    // return from idle: the user answers at once, discarding the idle time, and tracking goes on.
    void runTo(ActivityTracker& tracking, const ptime& until)
    {
        for (int answers = 0; answers < 20; ++answers) {
            if (stepper.runUntil(until, tracking)) return;
            IdleAnswer given;
            {
                std::lock_guard lock(mutex);
                given = std::move(answer);
                answer = nullptr;
            }
            ASSERT_TRUE(given) << "the tracking ended without an idle prompt at " << Clock::Now();
            given(false, false, 7, 0);
            ASSERT_TRUE(tracking.isTracking());
        }
        FAIL() << "too many idle answers before " << until;
    }

    // Tracks the project from 10:03:27 with input until 10:05:00 (idle after two minutes) and kills the process at
    // 10:08:00, a minute into the announced idle time, on a store of its own: the store is left as the kill found it,
    // with nothing of the idle time announced yet. lastSaved receives the latest reading the run saved
    // ("PASS/FROM/LATEST"; while away it saves one at least every 10 s).
    void killWhileIdle(const Project& project, ptime& lastSaved)
    {
        {
            std::lock_guard lock(backend.mutex_);
            backend.recorded.clear();
            backend.forgetStore();
        }
        reset();
        Clock::SetNow(at("10:03:27"));
        stepper.holdAt(at("10:03:27"));
        setInput([](const ptime& t) { return t <= at("10:05:00"); });
        std::map<std::string, std::string> state;
        std::vector<TrackedActivity> recorded;
        {
            ActivityTracker day(scheduler);
            ASSERT_TRUE(day.StartTracking(project, Task(), NotificationSource::USER, ptime(), ptime()));
            runTo(day, at("10:08:00"));
            std::lock_guard lock(backend.mutex_);
            state = backend.state;
            recorded = backend.recorded;
            ASSERT_FALSE(state[IdleSpansStateKey].empty()) << "idle by then";
        }
        const std::string passes = state[RecordedPassesStateKey];
        lastSaved = Utility::ParseRFC3339(passes.substr(passes.rfind('/') + 1));
        ASSERT_FALSE(lastSaved.is_special()) << passes;
        EXPECT_GT(lastSaved, at("10:07:50")) << passes;
        EXPECT_LE(lastSaved, at("10:08:00")) << passes;
        {
            std::lock_guard lock(backend.mutex_);
            backend.state = state;
            backend.saved.clear();
            backend.recorded = recorded;
            backend.queued.clear();
        }
        reset();
    }

    // Recorded plus discarded is the span on the clock and the seconds its labels were passed again; blocks neither
    // overlap nor outlast their slot, and none holds kept idle time.
    void expectConserved(const ptime& start, const ptime& end, const time_duration& again = seconds(0))
    {
        std::vector<TrackedActivity> blocks;
        time_duration lost;
        {
            std::lock_guard lock(backend.mutex_);
            blocks = backend.recorded;
        }
        {
            std::lock_guard lock(mutex);
            lost = discarded;
        }
        std::sort(blocks.begin(), blocks.end(),
                  [](const TrackedActivity& a, const TrackedActivity& b) { return a.start < b.start; });
        time_duration kept;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const TrackedActivity& block = blocks[i];
            const ptime blockEnd = block.start + seconds(block.reading.tracked);
            kept += seconds(block.reading.tracked);
            EXPECT_LE(blockEnd, Utility::FloorToInterval(block.start, 600) + seconds(600))
                << "block at " << block.start << " outlasts its slot";
            EXPECT_EQ(block.reading.flags & KeptIdleFlag, 0u) << "block at " << block.start;
            if (i + 1 < blocks.size()) {
                EXPECT_LE(blockEnd, blocks[i + 1].start) << "block at " << block.start << " overlaps the next";
            }
        }
        std::string shown;
        for (const TrackedActivity& block : blocks)
            shown += " " + boost::posix_time::to_simple_string(block.start) + "+" + std::to_string(block.reading.tracked);
        EXPECT_EQ(kept + lost, end - start + again) << "recorded " << kept << " discarded " << lost << ":" << shown;
    }

    tracker_testing::LoopStepper stepper;
    std::mutex mutex;
    std::function<bool(const ptime&)> input;
    time_duration discarded;
    IdleAnswer answer;
    std::function<void()> unsubscribeDiscarded, unsubscribePrompt;
};

std::string loopName(const ::testing::TestParamInfo<bool>& info)
{
    return info.param ? "LegacyLoop" : "Session";
}

TEST_P(ConservationTest, ScriptedDaysComeOutExact)
{
    using S = NotificationSource;
    struct Step {
        const char* until;
        const char* jumpTo; // the clock is set there once `until` is reached (nullptr: no jump)
    };
    struct Row {
        const char* name;
        std::function<bool(const ptime&)> input;
        std::vector<Step> steps;
        S stop;
        long again = 0; // seconds passed again after the clock was set back
    };
    const auto always = [](const ptime&) { return true; };
    const auto until1005 = [](const ptime& t) { return t <= at("10:05:00"); };
    const Row rows[] = {
        {"idle spells, each answered by discarding",
         [](const ptime& t) {
             return t <= at("10:05:00") || (t >= at("10:12:00") && t <= at("10:20:00")) || t >= at("10:31:00");
         },
         {{"10:40:00", nullptr}},
         S::USER},
        {"a stop while idle by the user", until1005, {{"10:30:00", nullptr}}, S::USER},
        {"a suspend while idle", until1005, {{"10:30:00", nullptr}}, S::RESUME_LATER},
        {"a shutdown while idle", until1005, {{"10:30:00", nullptr}}, S::SHUTDOWN},
        {"a sign-in failure while idle", until1005, {{"10:30:00", nullptr}}, S::AUTHENTICATION},
        // The ten minutes lived again are announced as discarded, all of them: the first tick after the step comes a
        // second after the one before it, its wait over whatever the clock says.
        {"the clock set back ten minutes", always, {{"10:15:00", "10:05:00"}, {"10:40:00", nullptr}}, S::USER, 600},
        {"the clock set forward one hour", always, {{"10:15:00", "11:15:00"}, {"11:30:00", nullptr}}, S::USER},
        {"the machine sleeps while working", always, {{"10:08:00", "10:45:00"}, {"11:00:00", nullptr}}, S::USER},
        {"the machine sleeps while idle",
         [](const ptime& t) { return t <= at("10:05:00") || t >= at("10:50:00"); },
         {{"10:08:00", "10:50:00"}, {"11:00:00", nullptr}},
         S::USER},
    };
    testing_support::Watchdog watchdog("the scripted days", std::chrono::seconds(240));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard lock(backend.mutex_);
            backend.recorded.clear();
            backend.forgetStore(); // each day on a store of its own
        }
        reset();
        Clock::SetNow(at("10:03:27"));
        setInput(row.input);
        const ptime start = Clock::NowSeconds();
        ActivityTracker day(scheduler); // each day on a tracker of its own, as after a restart
        const std::shared_ptr<void> stopAtEnd(nullptr, [&](void*) {
            day.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        });
        ASSERT_TRUE(day.StartTracking(tracked(120), Task(), NotificationSource::USER, ptime(), ptime()));
        for (const Step& step : row.steps) {
            runTo(day, at(step.until));
            if (step.jumpTo) Clock::SetNow(at(step.jumpTo));
        }
        const ptime end = Clock::NowSeconds();
        ASSERT_TRUE(day.StopTracking(row.stop, end));
        EXPECT_FALSE(day.isTracking());
        expectConserved(start, end, seconds(row.again));
    }
}

// The process dies at every second of a stretch (the store as it was then) and the next start resumes after five
// minutes: the resumed time picks up exactly where the recorded time ends, and idle time is asked again (here
// discarded), never resumed as work. The stretches: a slot of work, and the way into an idle spell and on through
// it (input until 10:05:00, idle after two minutes).
TEST_P(ConservationTest, ACrashAtEverySecondResumesWithoutGapOrOverlap)
{
    struct Snapshot {
        ptime at;
        std::map<std::string, std::string> state;
        std::list<TrackedActivity> saved;
        std::vector<TrackedActivity> recorded;
        std::vector<TrackedActivity> queued;
        bool idle; // the idle was announced by then
    };
    struct Row {
        const char* name;
        std::function<bool(const ptime&)> input;
        const char* from;
        const char* to;
        // Once the idle is announced, a resume keeps nothing past awayFrom as work; nullptr: never away.
        const char* awayFrom;
    };
    const Row rows[] = {
        {"at work", [](const ptime&) { return true; }, "10:09:00", "10:20:01", nullptr},
        {"while idle", [](const ptime& t) { return t <= at("10:05:00"); }, "10:04:50", "10:12:00", "10:05:01"},
    };
    testing_support::Watchdog watchdog("the crashes and resumes", std::chrono::seconds(240));
    const Project project = tracked(120);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        {
            std::lock_guard lock(backend.mutex_);
            backend.recorded.clear();
            backend.forgetStore(); // each day on a store of its own
        }
        reset();
        Clock::SetNow(at("10:03:27"));
        stepper.holdAt(at("10:03:27"));
        setInput(row.input);
        const ptime start = Clock::NowSeconds();
        ActivityTracker day(scheduler); // each day on a tracker of its own, as after a restart
        const std::shared_ptr<void> stopAtEnd(nullptr, [&](void*) {
            day.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        });
        ASSERT_TRUE(day.StartTracking(project, Task(), NotificationSource::USER, ptime(), ptime()));
        std::vector<Snapshot> snapshots;
        std::atomic<bool> idle{false};
        const auto unsubscribeIdle =
            IdleStarted.subscribe([&](const ptime&, const Project&, const Task&) { idle = true; });
        runTo(day, at(row.from));
        for (ptime t = at(row.from); t <= at(row.to); t += seconds(1)) {
            runTo(day, t);
            std::lock_guard lock(backend.mutex_);
            snapshots.push_back({Clock::Now(), backend.state, backend.saved, backend.recorded, backend.queued, idle});
        }
        ASSERT_TRUE(day.StopTracking(NotificationSource::USER, Clock::NowSeconds()));
        unsubscribeIdle();

        for (const Snapshot& crash : snapshots) {
            SCOPED_TRACE("crash at " + boost::posix_time::to_simple_string(crash.at));
            {
                std::lock_guard lock(backend.mutex_);
                backend.state = crash.state;
                backend.saved = crash.saved;
                backend.recorded = crash.recorded;
                backend.queued = crash.queued;
            }
            reset();
            const ptime resumedAt = crash.at + boost::posix_time::minutes(5);
            Clock::SetNow(resumedAt);
            stepper.holdAt(resumedAt); // the resumed tracking takes no second of its own
            ActivityTracker restarted(scheduler);
            const std::shared_ptr<void> stopAtEnd(nullptr, [&](void*) {
                restarted.StopTracking(NotificationSource::USER, Clock::NowSeconds());
            });
            restarted.setActiveProject(project, LimitInfo(), Task(), false);
            const bool resumed = restarted.ResumeTracking(hours(6), hours(6), resumedAt);
            IdleAnswer asked;
            {
                std::lock_guard lock(mutex);
                asked = std::move(answer);
                answer = nullptr;
            }
            // Work resumes from the last save; the idle time the store holds is asked again (and discarded here).
            EXPECT_TRUE(resumed);
            EXPECT_EQ(static_cast<bool>(asked), crash.state.count(IdleSpansStateKey) != 0 &&
                                                    !crash.state.at(IdleSpansStateKey).empty());
            if (asked) asked(false, true, 7, 0);
            restarted.StopTracking(NotificationSource::USER, resumedAt);
            expectConserved(start, resumedAt);
            if (row.awayFrom && crash.idle) {
                std::lock_guard lock(backend.mutex_);
                for (const TrackedActivity& block : backend.recorded) {
                    if ((block.reading.flags & SessionFeatures::ResumedTime) != 0) {
                        EXPECT_LE(block.start + seconds(block.reading.tracked), at(row.awayFrom))
                            << "time away resumed as work from " << block.start;
                    }
                }
            }
            if (HasFailure()) return; // the first failing second says it all
        }
    }
}

// The process dies a minute into announced idle time (input until 10:05:00, idle after two minutes) and starts
// again an hour, seven hours or three days later: the idle time asked again ends at the ended run's last save, the
// time from there to the restart is the resume's, announced as not tracked, and the tracking resumes only below the
// discard threshold. Nothing of it is recorded.
TEST_P(ConservationTest, ACrashWhileIdleLeavesTheDowntimeToTheResume)
{
    struct Row {
        const char* name;
        time_duration later;
        bool resumes;
    };
    const Row rows[] = {
        {"an hour later", hours(1), true},
        {"seven hours later", hours(7), false},
        {"three days later", hours(72), false},
    };
    testing_support::Watchdog watchdog("the crashes while idle", std::chrono::seconds(120));
    const Project project = tracked(120);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ptime lastSaved;
        killWhileIdle(project, lastSaved);
        if (HasFatalFailure()) return;
        const ptime start = at("10:03:27");
        const ptime restart = at("10:08:00") + row.later;
        Clock::SetNow(restart);
        stepper.holdAt(restart);
        ActivityTracker restarted(scheduler);
        const std::shared_ptr<void> stopAtEnd(nullptr, [&](void*) {
            restarted.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        });
        restarted.setActiveProject(project, LimitInfo(), Task(), false);
        EXPECT_EQ(restarted.ResumeTracking(hours(6), hours(6), restart), row.resumes);
        EXPECT_EQ(restarted.isTracking(), row.resumes);
        time_duration notTracked, idle;
        IdleAnswer asked;
        {
            std::lock_guard lock(mutex);
            notTracked = discarded;
            asked = std::move(answer);
            answer = nullptr;
        }
        ASSERT_TRUE(asked) << "the idle time is asked again";
        asked(false, true, 7, 0);
        {
            std::lock_guard lock(mutex);
            idle = discarded - notTracked;
        }
        // Idle time from 10:05:01 up to the latest reading the ended run saved, at the idle's save; the resume's
        // from there.
        EXPECT_EQ(idle, lastSaved - at("10:05:01")) << "not counted " << notTracked;
        EXPECT_EQ(notTracked, restart - lastSaved) << "idle " << idle;
        restarted.StopTracking(NotificationSource::USER, restart);
        {
            std::lock_guard lock(backend.mutex_);
            for (const TrackedActivity& block : backend.recorded)
                EXPECT_LE(block.start + seconds(block.reading.tracked), at("10:05:01")) << "block at " << block.start;
        }
        expectConserved(start, restart);
    }
}

// The process dies while the user is away and starts again an hour later: the tracking resumes on its own from the
// ended run's last save, and the idle prompt is asked again. Each answer settles the idle time (the user was not
// seen coming back: a keep records none of it); "stop" ends the resumed tracking at the answer, and the other
// answers leave it running, as they leave a tracking begun since the prompt. The user works on before and after
// the answer.
TEST_P(ConservationTest, AnIdlePromptAskedAgainAfterAnAutomaticResumeIsAnswered)
{
    struct Row {
        const char* name;
        bool keep, stop;
        unsigned int projectId;
    };
    const Row rows[] = {
        {"stop, discarding", false, true, 7},
        {"stop, keeping", true, true, 7},
        {"discard", false, false, 7},
        {"keep", true, false, 7},
        {"keep on another project", true, false, 8},
    };
    testing_support::Watchdog watchdog("the answers asked again", std::chrono::seconds(120));
    const Project project = tracked(120);
    Project other = website(8);
    other.name = "Other";
    backend.projects.insert(other);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ptime lastSaved;
        killWhileIdle(project, lastSaved);
        if (HasFatalFailure()) return;
        const ptime start = at("10:03:27");
        const ptime restart = at("10:08:00") + hours(1);
        Clock::SetNow(restart);
        stepper.holdAt(restart);
        setInput([](const ptime&) { return true; });
        testing_support::LogCapture log;
        ActivityTracker restarted(scheduler);
        const std::shared_ptr<void> stopAtEnd(nullptr, [&](void*) {
            restarted.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        });
        restarted.setActiveProject(project, LimitInfo(), Task(), false);
        EXPECT_TRUE(restarted.ResumeTracking(hours(6), hours(6), restart));
        IdleAnswer asked;
        {
            std::lock_guard lock(mutex);
            asked = std::move(answer);
            answer = nullptr;
        }
        ASSERT_TRUE(asked) << "the idle time is asked again";
        ASSERT_TRUE(restarted.isTracking()) << "resumed on its own";
        const ptime answeredAt = restart + seconds(30);
        ASSERT_TRUE(stepper.runUntil(answeredAt, restarted));
        EXPECT_EQ(restarted.trackingSource(), NotificationSource::RESUMED);
        asked(row.keep, row.stop, row.projectId, 0);
        EXPECT_EQ(restarted.isTracking(), !row.stop) << "after the answer";
        if (!row.stop) {
            EXPECT_EQ(testing_support::LogCapture::count("(IDLE_RESUME_FAILED) Tracking already started?"), 1);
            EXPECT_EQ(restarted.getActiveProjectId(), project.id) << "the running tracking's project";
        }
        const ptime end = restart + seconds(90);
        if (restarted.isTracking())
            stepper.runUntil(end, restarted);
        else
            Clock::SetNow(end);
        const bool ranOn = restarted.isTracking();
        restarted.StopTracking(NotificationSource::USER, end);
        {
            std::lock_guard lock(backend.mutex_);
            for (const TrackedActivity& block : backend.recorded) {
                const ptime blockEnd = block.start + seconds(block.reading.tracked);
                EXPECT_TRUE(blockEnd <= at("10:05:01") || block.start >= restart)
                    << "time away recorded: " << block.start << "+" << block.reading.tracked;
                EXPECT_EQ(block.project, project.id) << "block at " << block.start;
                if (row.stop) {
                    EXPECT_LE(blockEnd, answeredAt) << "recorded after the stop: " << block.start;
                }
            }
        }
        expectConserved(start, ranOn || !row.stop ? end : answeredAt);
    }
}

// The same "stop" given on another thread as soon as the prompt is raised, while the restart goes on deciding: in
// whichever order the two meet, the tracking does not run on after it, and every second is settled once.
TEST_P(ConservationTest, AStopAskedAgainWhileTheRestartDecidesEndsTheResume)
{
    testing_support::Watchdog watchdog("the stops while the restart decides", std::chrono::seconds(120));
    const Project project = tracked(120);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ptime lastSaved;
        killWhileIdle(project, lastSaved);
        if (HasFatalFailure()) return;
        const ptime restart = at("10:08:00") + hours(1);
        Clock::SetNow(restart);
        stepper.holdAt(restart);
        ActivityTracker restarted(scheduler);
        const std::shared_ptr<void> stopAtEnd(nullptr, [&](void*) {
            restarted.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        });
        std::thread answering;
        const auto unsubscribeAnswer = IdlePrompt.subscribe([&](const ptime&, const Project&, const Task&, IdleAnswer a) {
            answering = std::thread([a] { a(false, true, 7, 0); });
        });
        restarted.setActiveProject(project, LimitInfo(), Task(), false);
        restarted.ResumeTracking(hours(6), hours(6), restart);
        unsubscribeAnswer();
        ASSERT_TRUE(answering.joinable()) << "the idle time is asked again";
        answering.join();
        EXPECT_FALSE(restarted.isTracking());
        restarted.StopTracking(NotificationSource::USER, restart);
        expectConserved(at("10:03:27"), restart);
        if (HasFailure()) return;
    }
}

// Two steps of the clock forward a tick apart, the second past midnight (without idle detection no tracked time:
// announced), and the process dies in the next second: the running block saved as unsent ends at its slot's end,
// so the resume records no block past its slot.
TEST_P(ConservationTest, ACrashAfterTwoStepsForwardATickApartResumesNoBlockPastItsSlot)
{
    testing_support::Watchdog watchdog("the steps and the resume", std::chrono::seconds(120));
    const Project project = tracked(0); // without idle detection every second posts the closed blocks
    setInput([](const ptime&) { return true; });
    const ptime midnight = at("23:59:59") + seconds(1);
    Clock::SetNow(at("23:45:00"));
    const ptime start = Clock::NowSeconds();
    ActivityTracker day(scheduler);
    const std::shared_ptr<void> stopAtEnd(
        nullptr, [&](void*) { day.StopTracking(NotificationSource::USER, Clock::NowSeconds()); });
    ASSERT_TRUE(day.StartTracking(project, Task(), NotificationSource::USER, ptime(), ptime()));
    runTo(day, at("23:48:00"));
    Clock::SetNow(at("23:50:09"));
    runTo(day, at("23:50:10")); // closes the first slot
    Clock::SetNow(midnight + seconds(117));
    runTo(day, midnight + seconds(118)); // posts it, and closes the second
    std::map<std::string, std::string> state;
    std::list<TrackedActivity> saved;
    std::vector<TrackedActivity> recorded, queued;
    {
        std::lock_guard lock(backend.mutex_);
        state = backend.state;
        saved = backend.saved;
        recorded = backend.recorded;
        queued = backend.queued;
    }
    time_duration announced; // by the crash: the steps, which no tick counted
    {
        std::lock_guard lock(mutex);
        announced = discarded;
    }
    const ptime crashAt = Clock::NowSeconds();
    ASSERT_TRUE(day.StopTracking(NotificationSource::USER, crashAt));
    {
        std::lock_guard lock(backend.mutex_);
        backend.state = state;
        backend.saved = saved;
        backend.recorded = recorded;
        backend.queued = queued;
    }
    reset();
    {
        std::lock_guard lock(mutex);
        discarded = announced;
    }
    const ptime resumedAt = crashAt + boost::posix_time::minutes(5);
    Clock::SetNow(resumedAt);
    stepper.holdAt(resumedAt);
    ActivityTracker restarted(scheduler);
    const std::shared_ptr<void> stopRestarted(
        nullptr, [&](void*) { restarted.StopTracking(NotificationSource::USER, Clock::NowSeconds()); });
    restarted.setActiveProject(project, LimitInfo(), Task(), false);
    restarted.ResumeTracking(hours(6), hours(6), resumedAt);
    restarted.StopTracking(NotificationSource::USER, resumedAt);
    for (const TrackedActivity& block : saved) {
        EXPECT_LE(block.start + seconds(block.reading.tracked),
                  Utility::FloorToInterval(block.start, 600) + seconds(600))
            << "saved as unsent past its slot: " << block.start << "+" << block.reading.tracked;
    }
    expectConserved(start, resumedAt);
}

INSTANTIATE_TEST_SUITE_P(BothLoops, ConservationTest, ::testing::Values(false, true), loopName);

} // namespace
