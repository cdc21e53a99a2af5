#include "TrackerFixture.h"
#include "common/LogCapture.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "core/TimeUtil.h"
#include "model/TrackingStateData.h"
#include "tracker/SessionFeatures.h"

#include <chrono>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using testing_support::LogCapture;
using tracker_testing::at;

namespace {

std::string stateTime(const char* clock) { return std::string("2026-03-02T") + clock + "Z"; }

class ResumeTest : public tracker_testing::TrackerFixture {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        // A resumed tracking takes its first tick and then waits, without moving the clock, until stopped.
        Clock::SetSleepHook([](const time_duration&) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
        Project locked = website(11);
        locked.metadata.locked_until = at("09:30:00");
        for (const Project& project : {website(), website(9), locked}) backend.projects.insert(project);
        BreakPolicy lunch;
        lunch.break_id = 3;
        lunch.name = "Lunch";
        lunch.break_project_id = 300;
        lunch.duration = minutes(30);
        backend.breakPolicies[3] = lunch;
        tracker.setActiveProject(website(), LimitInfo(), Task(), false);
        unsubscribePrompt =
            ResumePrompt.subscribe([this](const ptime& start, const Project& project, const Task&, IdleAnswer answer) {
                prompt = {start, project.id};
                resumeAnswer = std::move(answer);
            });
    }
    void TearDown() override
    {
        tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds());
        unsubscribePrompt();
        TrackerFixture::TearDown();
    }
    static TrackedActivity pendingBlock(const char* start, uint16_t tracked)
    {
        TrackedActivity block;
        block.project = 7;
        block.start = at(start);
        block.reading.tracked = tracked;
        return block;
    }
    // The times of the stops reported, in the order queued.
    std::vector<ptime> stopsReported()
    {
        std::vector<ptime> times;
        for (const TrackingStateData& report : backend.trackingStates)
            if (!report.tracking) times.push_back(report.occured_at);
        return times;
    }
    time_duration recordedTime(uint32_t flag = 0)
    {
        time_duration total;
        for (const TrackedActivity& block : backend.recorded)
            if ((block.reading.flags & flag) == flag) total += seconds(block.reading.tracked);
        return total;
    }

    struct Prompt {
        ptime start;
        unsigned int projectId = 0;
    };
    std::optional<Prompt> prompt;
    IdleAnswer resumeAnswer;
    std::function<void()> unsubscribePrompt;
};

// What a restart finds in the trace, and what becomes of the open time.
TEST_F(ResumeTest, RestartScenarios)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> state;
        std::list<TrackedActivity> pending;
        const char* now;
        int keepHours, discardHours;
        bool result;
        const char* line; // an audit line that must be written
        int pendingSeconds; // recorded from the saved blocks
        int resumedSeconds; // recorded with the resumed mark
        bool restarts;
        bool sinceLeft; // "tracking_since" still names the open time (prompt)
        int discardedSeconds = 0; // announced as not recorded
    };
    // Nothing after the last moment the last run is known to have tracked is counted: the trace of a stop the disk
    // refused is the trace of a crash.
    const Case cases[] = {
        {"a crash: tracking goes on, and the hour after the last save is not counted",
         {{"tracking_since", stateTime("09:00:00")}},
         {},
         "10:00:00",
         6,
         6,
         true,
         "(RESUME_DETECTED) Detected resume. Start time: 2026-03-02 09:00:00Z Duration: 1:00:00",
         0,
         0,
         true,
         false,
         3600},
        {"six hours open are dropped",
         {{"tracking_since", stateTime("09:00:00")}},
         {},
         "15:00:00",
         6,
         6,
         false,
         "(RESUME_IGNORED) Duration > 6 hours. Not auto resuming tracking. StartTime: 2026-03-02 09:00:00Z",
         0,
         0,
         false,
         false,
         6 * 3600},
        {"between the thresholds the user is asked",
         {{"tracking_since", stateTime("09:00:00")}},
         {},
         "12:00:00",
         1,
         8,
         false,
         "(RESUME_NEEDS_CONFIRMATION) Not auto resuming tracking. StartTime: 2026-03-02 09:00:00Z",
         0,
         0,
         false,
         true},
        {"a stop that did not complete is kept up to the stop, without resuming",
         {{"tracking_since", stateTime("09:00:00")}, {"tracking_stopped", stateTime("09:40:00")}},
         {},
         "10:00:00",
         6,
         6,
         false,
         "(RESUME_FAILED_STOP) Auto keeping time lost due to error during stop tracking at: 2026-03-02 09:40:00Z",
         0,
         2400,
         false,
         false},
        {"saved blocks are recorded, tracking goes on, and the time after them is not counted",
         {{"tracking_since", stateTime("10:00:00")}},
         {pendingBlock("10:00:00", 300), pendingBlock("10:05:00", 300)},
         "10:30:00",
         6,
         6,
         true,
         "(RESUME_NOT_TRACKED) Not recording the time after the last moment the last run is known to have tracked: "
         "2026-03-02 10:10:00Z to 2026-03-02 10:30:00Z",
         600,
         0,
         true,
         false,
         1200},
        // An older run saved its running block cut at the clock, past its slot's end: it is cut at the slot's end,
        // and the rest is time after the last moment known tracked.
        {"a saved block past its slot's end is cut there",
         {{"tracking_since", stateTime("10:50:00")}},
         {pendingBlock("10:50:00", 718)},
         "11:10:00",
         6,
         6,
         true,
         "(RESUME_NOT_TRACKED) Not recording the time after the last moment the last run is known to have tracked: "
         "2026-03-02 11:00:00Z to 2026-03-02 11:10:00Z",
         600,
         0,
         true,
         false,
         600},
        {"saved blocks do not hide a stop that did not complete",
         {{"tracking_since", stateTime("09:00:00")}, {"tracking_stopped", stateTime("09:20:00")}},
         {pendingBlock("09:00:00", 300), pendingBlock("09:05:00", 300)},
         "10:00:00",
         6,
         6,
         false,
         "(RESUME_FAILED_STOP) Auto keeping time lost due to error during stop tracking at: 2026-03-02 09:20:00Z",
         600,
         600,
         false,
         false},
        {"saved blocks that reach past the stop leave nothing more to keep",
         {{"tracking_since", stateTime("09:00:00")}, {"tracking_stopped", stateTime("09:08:00")}},
         {pendingBlock("09:00:00", 300), pendingBlock("09:05:00", 300)},
         "10:00:00",
         6,
         6,
         false,
         "(RESUME_FAILED_STOP) Auto keeping time lost due to error during stop tracking at: 2026-03-02 09:10:00Z",
         600,
         0,
         false,
         false},
        {"a start ahead of the clock resumes with nothing open to keep",
         {{"tracking_since", stateTime("11:00:00")}},
         {},
         "10:00:00",
         6,
         6,
         true,
         "(RESUME_DETECTED) Detected resume. Start time: 2026-03-02 11:00:00Z Duration: 0:00:00",
         0,
         0,
         true,
         false},
        // Its last reading half a minute past the trace: those seconds are announced, the rest could not be measured.
        {"a start ahead of the clock announces what the ended run's readings measure after it",
         {{"tracking_since", stateTime("11:00:00")}, {RecordedPassesStateKey, "0/-/" + stateTime("11:00:30")}},
         {},
         "10:00:00",
         6,
         6,
         true,
         "(RESUME_NOT_TRACKED) Not recording the time after the last moment the last run is known to have tracked: "
         "2026-03-02 11:00:00Z; the clock reads 2026-03-02 10:00:00Z, behind it, so how long that time lasted could "
         "not be measured",
         0,
         0,
         true,
         false,
         30},
        {"an unreadable start is dropped",
         {{"tracking_since", "yesterday"}},
         {},
         "10:00:00",
         6,
         6,
         false,
         "(RESUME_INVALID) Start time is invalid.",
         0,
         0,
         false,
         false},
        // A break that cannot resume drops its open time, announced.
        {"a break of an unknown policy is dropped",
         {{"tracking_since", stateTime("09:40:00")}, {"last_break", "5"}, {"last_break_start", stateTime("09:30:00")}},
         {},
         "10:00:00",
         6,
         6,
         false,
         "(RESUME_INVALID_BREAK) Detected invalid break resume: 5 @ 2026-03-02T09:30:00Z",
         0,
         0,
         false,
         false,
         1200},
        {"a break without its start is dropped",
         {{"tracking_since", stateTime("09:40:00")}, {"last_break", "3"}},
         {},
         "10:00:00",
         6,
         6,
         false,
         "(RESUME_INVALID_BREAK) Detected invalid break resume: 3 @ ",
         0,
         0,
         false,
         false,
         1200},
        {"a project locked over the kept time takes none of it",
         {{"tracking_since", stateTime("09:00:00")},
          {"tracking_stopped", stateTime("09:40:00")},
          {"last_project", "11"}},
         {},
         "10:00:00",
         6,
         6,
         false,
         "(RESUME_FAILED) Can't record time block.",
         0,
         0,
         false,
         false,
         2400},
    };
    time_duration discarded;
    const auto unsubscribeDiscarded =
        TimeDiscarded.subscribe([&](const time_duration& d, NotificationSource) { discarded += d; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        discarded = seconds(0);
        LogCapture log(Log::AUDIT);
        restartTracker();
        tracker.setActiveProject(website(), LimitInfo(), Task(), false);
        backend.state = c.state;
        backend.saved = c.pending;
        backend.recorded.clear();
        backend.trackingStates.clear();
        backend.servicesStarted = 0;
        prompt.reset();
        if (c.state.count("last_project"))
            tracker.setActiveProject(backend.GetProject(std::stoul(c.state.at("last_project"))), LimitInfo(), Task(),
                                     false);
        Clock::SetNow(at(c.now));

        EXPECT_EQ(tracker.ResumeTracking(hours(c.keepHours), hours(c.discardHours), at(c.now)), c.result);

        EXPECT_EQ(log.count(c.line), 1) << c.line;
        EXPECT_EQ(recordedTime() - recordedTime(SessionFeatures::ResumedTime), seconds(c.pendingSeconds));
        EXPECT_EQ(recordedTime(SessionFeatures::ResumedTime), seconds(c.resumedSeconds));
        EXPECT_EQ(discarded, seconds(c.discardedSeconds));
        // The saved blocks are gone; a resumed tracking saves only its own running block.
        for (const TrackedActivity& block : backend.saved) EXPECT_EQ(block.start, at(c.now));
        EXPECT_EQ(tracker.isTracking(), c.restarts);
        if (c.restarts) {
            EXPECT_EQ(tracker.trackingSource(), NotificationSource::RESUMED);
        } else {
            EXPECT_EQ(backend.state["tracking_since"].empty(), !c.sinceLeft) << backend.state["tracking_since"];
        }
        EXPECT_EQ(backend.state["tracking_stopped"], "");
        // A stop that did not complete is reported by the restart, dated at the stop; nothing else ends.
        const auto mark = c.state.find("tracking_stopped");
        EXPECT_EQ(stopsReported(), mark == c.state.end() ? std::vector<ptime>()
                                                         : std::vector<ptime>{Utility::ParseRFC3339(mark->second)});
        // The services start once the decision is made, and only then.
        EXPECT_EQ(backend.servicesStarted, c.sinceLeft ? 0 : 1);
        EXPECT_EQ(prompt.has_value(), c.sinceLeft);
        tracker.StopTracking(NotificationSource::USER, at(c.now));
        tracker.setActiveProject(website(), LimitInfo(), Task(), false);
    }
    unsubscribeDiscarded();
}

// The restart that completes a stop a crash cut short reports it once, dated at its mark, also where the trace had
// ended with the user idle; not again when the stop queued its report before the crash.
TEST_F(ResumeTest, AStopCutShortIsReportedOnce)
{
    const TrackingStateData started(true, 7, 0, NotificationSource::USER, at("09:00:00"));
    const TrackingStateData itsReport(false, 0, 0, NotificationSource::USER,
                                      at("09:40:00") + boost::posix_time::milliseconds(250));
    const TrackingStateData earlierStop(false, 0, 0, NotificationSource::USER, at("08:30:00"));
    struct Case {
        const char* name;
        const char* since; // empty: the trace had ended, the user idle
        std::vector<TrackingStateData> queued; // by the run that crashed
        std::vector<ptime> stopsReported;
    };
    const Case cases[] = {
        {"its report not queued", "09:00:00", {started}, {at("09:40:00")}},
        {"its report queued", "09:00:00", {started, itsReport}, {itsReport.occured_at}},
        {"an earlier tracking's stop the newest queued", "09:00:00", {earlierStop},
         {earlierStop.occured_at, at("09:40:00")}},
        {"the user idle at the stop", "", {started}, {at("09:40:00")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartTracker();
        tracker.setActiveProject(website(), LimitInfo(), Task(), false);
        backend.state = {{"tracking_since", *c.since ? stateTime(c.since) : ""},
                         {"tracking_stopped", stateTime("09:40:00")}};
        backend.trackingStates = c.queued;
        Clock::SetNow(at("10:00:00"));
        EXPECT_FALSE(tracker.ResumeTracking(hours(6), hours(6), at("10:00:00")));
        EXPECT_EQ(stopsReported(), c.stopsReported);
        EXPECT_FALSE(tracker.isTracking());
        EXPECT_EQ(backend.state["tracking_since"], "");
        EXPECT_EQ(backend.state["tracking_stopped"], "");
    }
}

TEST_F(ResumeTest, NothingToResume)
{
    LogCapture log(Log::AUDIT);
    backend.saved = {pendingBlock("09:00:00", 300)};
    EXPECT_FALSE(tracker.ResumeTracking(hours(6), hours(6), at("10:00:00")));
    EXPECT_EQ(backend.servicesStarted, 1);
    EXPECT_TRUE(backend.recorded.empty()); // saved blocks are only read for an open tracking
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ResumeTest, EmptyPendingBlocksAreDropped)
{
    backend.state["tracking_since"] = stateTime("09:50:00");
    backend.saved = {pendingBlock("09:50:00", 300), pendingBlock("09:55:00", 0)};
    EXPECT_TRUE(tracker.ResumeTracking(hours(6), hours(6), at("10:00:00")));
    for (const TrackedActivity& block : backend.recorded) EXPECT_NE(block.reading.tracked, 0) << block.start;
    EXPECT_EQ(recordedTime(), minutes(5)); // the block; nothing is known tracked after its end
}

TEST_F(ResumeTest, TheAnswerToThePrompt)
{
    struct Case {
        const char* name;
        bool resume, keep;
        int keptSeconds;
        bool restarts;
    };
    // Open since 09:00, prompted at 12:00, answered at 12:10. The last run is known to have tracked up to 09:00 (a
    // stop up to 09:40 would have ended without a prompt): what is kept ends there, and the rest is announced.
    const Case cases[] = {
        {"keep without resuming", false, true, 0, false},
        {"resume without keeping", true, false, 0, true},
        {"keep and resume", true, true, 0, true},
    };
    time_duration discarded;
    const auto unsubscribeDiscarded =
        TimeDiscarded.subscribe([&](const time_duration& d, NotificationSource) { discarded += d; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        discarded = seconds(0);
        restartTracker();
        tracker.setActiveProject(website(), LimitInfo(), Task(), false);
        backend.recorded.clear();
        backend.servicesStarted = 0;
        backend.state = {{"tracking_since", stateTime("09:00:00")}};
        Clock::SetNow(at("12:00:00"));
        ASSERT_FALSE(tracker.ResumeTracking(hours(1), hours(8), at("12:00:00")));
        ASSERT_TRUE(prompt);
        EXPECT_EQ(prompt->start, at("09:00:00"));
        EXPECT_EQ(prompt->projectId, 7u);
        EXPECT_EQ(backend.servicesStarted, 0);

        Clock::SetNow(at("12:10:00"));
        resumeAnswer(c.resume, c.keep, 9, 0);
        EXPECT_EQ(recordedTime(SessionFeatures::ResumedTime), seconds(c.keptSeconds));
        EXPECT_EQ(discarded, seconds(3 * 3600 + 600) - seconds(c.keptSeconds));
        for (const TrackedActivity& block : backend.recorded) EXPECT_EQ(block.project, 9u);
        EXPECT_EQ(tracker.isTracking(), c.restarts);
        if (c.restarts) {
            EXPECT_EQ(tracker.getActiveProjectId(), 9u);
            EXPECT_EQ(tracker.getTrackingStart(), at("12:10:00"));
        } else {
            EXPECT_EQ(backend.state["tracking_since"], "");
        }
        EXPECT_EQ(backend.servicesStarted, 1);
        tracker.StopTracking(NotificationSource::USER, at("12:10:00"));
        tracker.setActiveProject(website(), LimitInfo(), Task(), false);
    }
    unsubscribeDiscarded();
}

TEST_F(ResumeTest, AResumedBreakGoesOnFromNow)
{
    backend.state = {
        {"tracking_since", stateTime("09:40:00")}, {"last_break", "3"}, {"last_break_start", stateTime("09:35:00")}};
    Clock::SetNow(at("10:00:00"));
    EXPECT_TRUE(tracker.ResumeTracking(hours(6), hours(6), at("10:00:00")));
    // Nothing is known of the break after 09:40.
    EXPECT_EQ(recordedTime(SessionFeatures::ResumedTime | SessionFeatures::BreakSession), minutes(0));
    ASSERT_TRUE(tracker.isTracking());
    EXPECT_EQ(tracker.getBreakInfo().break_id, 3u);
    EXPECT_EQ(tracker.getBreakInfo().break_start, at("09:35:00"));
    EXPECT_EQ(tracker.getTrackingStart(), at("10:00:00"));
}

TEST_F(ResumeTest, AResponseWhileTrackingOrWithoutBackend)
{
    LogCapture log(Log::AUDIT);
    Clock::SetNow(at("10:00:00"));
    ASSERT_TRUE(tracker.StartTracking(backend.GetProject(9), Task(), NotificationSource::USER, ptime(), ptime()));
    backend.state["tracking_since"] = stateTime("09:00:00");
    EXPECT_FALSE(tracker.HandleResumeResponse(at("09:00:00"), at("10:00:00"), true, true, 7, 0, BreakInfo()));
    EXPECT_EQ(recordedTime(SessionFeatures::ResumedTime), hours(1));
    EXPECT_TRUE(log.has("(RESUME_FAILED) Tracking already started?"));
    EXPECT_EQ(backend.state["tracking_since"], "");
    EXPECT_EQ(tracker.getActiveProjectId(), 9u);
    EXPECT_EQ(backend.servicesStarted, 1);

    backend.shuttingDown = true;
    EXPECT_FALSE(tracker.HandleResumeResponse(at("09:00:00"), at("10:00:00"), true, true, 7, 0, BreakInfo()));
    EXPECT_EQ(backend.servicesStarted, 1);
    backend.shuttingDown = false;
}

// A prompt answered after its tracker went returns without touching it: nothing is recorded, nothing restarts.
TEST_F(ResumeTest, APromptAnsweredAfterItsTrackerWentDoesNothing)
{
    IdleAnswer idleAnswer;
    auto unsubscribeIdle = IdlePrompt.subscribe(
        [&](const ptime&, const Project&, const Task&, IdleAnswer answer) { idleAnswer = std::move(answer); });
    backend.state = {{"tracking_since", stateTime("09:00:00")}};
    Clock::SetNow(at("12:00:00"));
    {
        ActivityTracker gone(scheduler);
        gone.setActiveProject(website(), LimitInfo(), Task(), false);
        ASSERT_FALSE(gone.ResumeTracking(hours(1), hours(8), at("12:00:00")));
        gone.NotifyIdleWake(website(), Task(), at("11:00:00"), at("12:00:00"));
    }
    unsubscribeIdle();
    ASSERT_TRUE(resumeAnswer);
    ASSERT_TRUE(idleAnswer);
    backend.recorded.clear();
    const int servicesBefore = backend.servicesStarted;
    Clock::SetNow(at("12:10:00"));
    resumeAnswer(true, true, 9, 0);
    idleAnswer(true, false, 9, 0);
    EXPECT_TRUE(backend.recorded.empty());
    EXPECT_EQ(backend.servicesStarted, servicesBefore);
    EXPECT_EQ(backend.state["tracking_since"], stateTime("09:00:00"));
    EXPECT_FALSE(tracker.isTracking());
}

} // namespace

// An idle span saved by a run that took another client's start as it came, ending ahead of the clock (idle from
// 10:03:27, back at 10:18:27, ended at 10:30:07), asked again at 10:21:07: the answer keeps or discards nothing past
// its reading. Kept: up to the wake, the last moment the ended run is known to have tracked, the rest announced.
TEST_F(ResumeTest, AnIdleSpanSavedEndingAheadOfTheClockSettlesNothingPastTheAnswer)
{
    struct Case {
        bool keep;
        long recorded, announced; // seconds
    };
    for (const Case& c : {Case{true, 900, 160}, Case{false, 0, 1060}}) {
        SCOPED_TRACE(c.keep ? "kept" : "discarded");
        const auto day = freshDay();
        backend.recorded.clear();
        IdleAnswer answer;
        time_duration discarded = seconds(0);
        const auto unsubscribeIdle = IdlePrompt.subscribe(
            [&](const ptime&, const Project&, const Task&, IdleAnswer given) { answer = std::move(given); });
        const auto unsubscribeDiscarded =
            TimeDiscarded.subscribe([&](const time_duration& d, NotificationSource) { discarded += d; });
        backend.state["idle_spans"] =
            stateTime("10:03:27") + "@0/" + stateTime("10:18:27") + "@0/" + stateTime("10:30:07") + "@0/";
        backend.state["recorded_passes"] = "0/-/" + stateTime("10:20:07");
        Clock::SetNow(at("10:21:07"));
        day->ResumeTracking(hours(6), hours(6), at("10:21:07"));
        unsubscribeIdle();
        ASSERT_TRUE(answer);
        answer(c.keep, true, 7, 0);
        unsubscribeDiscarded();
        EXPECT_EQ(recordedTime().total_seconds(), c.recorded);
        EXPECT_EQ(discarded.total_seconds(), c.announced);
    }
}

// The idle spans a run left unanswered, as saved: a damaged entry is left out and the rest asked again; a text past
// its bound, or more spans than are kept, is not read whole.
TEST_F(ResumeTest, SavedIdleSpansAreReadWithinTheirBounds)
{
    const std::string good = stateTime("09:50:00") + "/" + stateTime("09:58:00") + "/";
    std::string many;
    for (int i = 0; i < 20; ++i) many += (many.empty() ? "" : ",") + stateTime("09:40:00") + "//";
    struct Case {
        const char* name;
        std::string text;
        std::size_t asked;
        const char* logged; // nullptr: nothing
    };
    const Case cases[] = {
        {"a damaged entry between good ones",
         good + ",2026-03-02T09:5/x/," + stateTime("09:51:00") + "/" + stateTime("09:59:00") + "/,//,a/b/c/d", 2,
         "A saved idle span is not readable: 2026-03-02T09:5/x/"},
        {"a span with no start", "/" + stateTime("09:58:00") + "/", 0, "A saved idle span is not readable"},
        {"more spans than are kept", many, 16, nullptr},
        {"a text past its bound", good + "," + std::string(4000, 'x'), 0,
         "The saved idle spans are not read: 4043 bytes, more than 3328"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(Log::ERROR);
        const auto day = freshDay();
        std::vector<ptime> asked;
        const auto unsubscribe = IdlePrompt.subscribe(
            [&](const ptime& start, const Project&, const Task&, IdleAnswer) { asked.push_back(start); });
        backend.state.clear();
        backend.state["idle_spans"] = c.text;
        EXPECT_FALSE(day->ResumeTracking(hours(6), hours(6), at("10:00:00")));
        unsubscribe();
        EXPECT_EQ(asked.size(), c.asked);
        const int errors = LogCapture::count("A saved idle span") + LogCapture::count("The saved idle spans");
        if (c.logged) {
            EXPECT_EQ(LogCapture::count(c.logged), 1) << LogCapture::find("A saved") << LogCapture::find("The saved");
        } else {
            EXPECT_EQ(errors, 0) << LogCapture::find("A saved") << LogCapture::find("The saved");
        }
    }
}
