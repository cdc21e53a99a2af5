#include "tracker/IdleExtension.h"

#include "TrackerFixture.h"
#include "common/LogCapture.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "tracker/ExtensionSets.h"
#include "tracker/Session.h"

#include <functional>
#include <optional>
#include <vector>

using namespace Kestrion;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using core::tracker::Session;
using testing_support::LogCapture;
using tracker_testing::at;

namespace {

// A stretch of ticks, one a second from `from` to `to`, with or without keyboard and mouse input. A later stretch
// that does not follow on the second is a gap in the ticks: the machine slept.
struct Stretch {
    const char* from;
    const char* to;
    bool input;
};

class IdleTest : public tracker_testing::TrackerFixture {
protected:
    void SetUp() override
    {
        TrackerFixture::SetUp();
        unsubscribeIdle = IdleStarted.subscribe([this](const ptime& start, const Project&, const Task&) {
            idleStarts.push_back({start, tick});
        });
        unsubscribePrompt = IdlePrompt.subscribe([this](const ptime& start, const Project&, const Task&, IdleAnswer) {
            prompts.push_back({start, tick});
        });
    }
    void TearDown() override
    {
        unsubscribeIdle();
        unsubscribePrompt();
        TrackerFixture::TearDown();
    }

    Project projectWithTimeout(uint32_t timeout)
    {
        Project project = website();
        project.metadata.idle_timeout = timeout;
        return project;
    }

    // Runs the tracking's session function over the stretches; the clock follows the ticks. False once the
    // tracking has ended.
    bool run(session_function_t& function, const std::vector<Stretch>& stretches)
    {
        for (const Stretch& stretch : stretches) {
            for (ptime t = at(stretch.from); t <= at(stretch.to); t += seconds(1)) {
                if (!step(function, t, stretch.input)) return false;
            }
        }
        return true;
    }
    bool step(session_function_t& function, const ptime& t, bool input)
    {
        tick = t;
        Clock::SetNow(t);
        platform.mouse = input;
        if (beforeTick) beforeTick(t);
        return !function(t, NotificationSource::NONE);
    }
    long long recordedSeconds()
    {
        long long total = 0;
        for (const TrackedActivity& block : backend.recorded) total += block.reading.tracked;
        return total;
    }

    struct Seen {
        ptime start;
        ptime tick;
    };
    ptime tick;
    std::vector<Seen> idleStarts;
    std::vector<Seen> prompts;
    std::function<void(const ptime&)> beforeTick;
    std::function<void()> unsubscribeIdle, unsubscribePrompt;
};

TEST_F(IdleTest, IdleDetectionOnTheClock)
{
    struct Case {
        const char* name;
        uint32_t timeout;
        std::vector<Stretch> script;
        const char* idleAt; // the tick that ends the session as idle; nullptr: never
        const char* idleStart;
    };
    const Case cases[] = {
        {"the idle time is taken back to one second after the last input",
         300,
         {{"10:00:00", "10:02:10", true}, {"10:02:11", "10:20:00", false}},
         "10:07:10",
         "10:02:11"},
        {"an idle timeout of 0 never ends the session",
         0,
         {{"10:00:00", "10:00:05", true}, {"10:00:06", "10:30:00", false}},
         nullptr,
         nullptr},
        {"an idle timeout under a minute acts as one minute",
         30,
         {{"10:00:00", "10:00:00", true}, {"10:00:01", "10:05:00", false}},
         "10:01:00",
         "10:00:01"},
        {"input in the very tick that reaches the threshold resets the clock",
         60,
         {{"10:00:00", "10:00:00", true},
          {"10:00:01", "10:00:59", false},
          {"10:01:00", "10:01:00", true},
          {"10:01:01", "10:05:00", false}},
         "10:02:00",
         "10:01:01"},
        {"a machine that slept through the threshold was idle, although it wakes with input",
         300,
         {{"10:00:00", "10:05:00", true}, {"10:42:07", "10:42:07", true}},
         "10:42:07",
         "10:05:01"},
        {"a quiet stretch before the sleep is idle too",
         300,
         {{"10:00:00", "10:03:00", true}, {"10:03:01", "10:05:00", false}, {"10:42:07", "10:42:07", true}},
         "10:42:07",
         "10:03:01"},
        {"a sleep shorter than the threshold is work",
         300,
         {{"10:00:00", "10:05:00", true}, {"10:09:59", "10:20:00", true}},
         nullptr,
         nullptr},
        {"a sleep exactly as long as the threshold is idle",
         300,
         {{"10:00:00", "10:05:00", true}, {"10:10:00", "10:10:00", true}},
         "10:10:00",
         "10:05:01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend.recorded.clear();
        idleStarts.clear();
        const auto day = freshDay();
        ActivityTracker& tracker = *day;
        tracker.setActiveProject(projectWithTimeout(c.timeout), LimitInfo(), Task(), false);
        session_function_t function = tracker.setupWorkTracker(NotificationSource::USER, at("10:00:00"));
        run(function, c.script);
        if (!c.idleAt) {
            EXPECT_TRUE(idleStarts.empty());
            continue;
        }
        ASSERT_EQ(idleStarts.size(), 1u);
        EXPECT_EQ(idleStarts[0].tick, at(c.idleAt));
        EXPECT_EQ(idleStarts[0].start, at(c.idleStart));
        // Everything up to the idle start is recorded, nothing after it.
        EXPECT_EQ(recordedSeconds(), (at(c.idleStart) - at("10:00:00")).total_seconds());
        function(tick, NotificationSource::USER);
    }
}

TEST_F(IdleTest, AQuietStretchHoldsItsBlocksUntilInputReturns)
{
    tracker.setActiveProject(projectWithTimeout(300), LimitInfo(), Task(), false);
    session_function_t function = tracker.setupWorkTracker(NotificationSource::USER, at("10:08:00"));
    ASSERT_TRUE(run(function, {{"10:08:00", "10:08:00", true}, {"10:08:01", "10:11:00", false}}));
    EXPECT_TRUE(backend.recorded.empty()); // the block closed at 10:10 is held
    ASSERT_TRUE(run(function, {{"10:11:01", "10:11:01", true}}));
    ASSERT_EQ(backend.recorded.size(), 1u);
    EXPECT_EQ(backend.recorded[0].start, at("10:08:00"));
    EXPECT_EQ(backend.recorded[0].reading.tracked, 120);
    EXPECT_EQ(backend.recorded[0].reading.mouse, 1);
    function(tick, NotificationSource::USER);
}

TEST_F(IdleTest, ARaisedTimeoutTakesEffectWhileTracking)
{
    LogCapture log;
    tracker.setActiveProject(projectWithTimeout(300), LimitInfo(), Task(), false);
    beforeTick = [this](const ptime& t) {
        if (t == at("10:04:00")) tracker.updateActiveProject(projectWithTimeout(600));
    };
    session_function_t function = tracker.setupWorkTracker(NotificationSource::USER, at("10:00:00"));
    run(function, {{"10:00:00", "10:00:00", true}, {"10:00:01", "10:20:00", false}});
    ASSERT_EQ(idleStarts.size(), 1u);
    EXPECT_EQ(idleStarts[0].tick, at("10:10:00"));
    EXPECT_EQ(log.count("Project update changed idle_timeout from 300 to 600 while tracking"), 1);
}

TEST_F(IdleTest, TheIdleSessionEndsAtTheFirstInputWithThePrompt)
{
    LogCapture log(Log::AUDIT);
    tracker.setActiveProject(projectWithTimeout(300), LimitInfo(), Task(), false);
    session_function_t function = tracker.setupWorkTracker(NotificationSource::USER, at("10:00:00"));
    EXPECT_FALSE(run(
        function, {{"10:00:00", "10:02:10", true}, {"10:02:11", "10:30:00", false}, {"10:30:01", "10:30:05", true}}));
    EXPECT_EQ(tick, at("10:30:01"));
    EXPECT_TRUE(log.has("(IDLE) User went idle while tracking : [Website:0] for 300 seconds"));
    // The idle session starts where the recorded time ends.
    EXPECT_TRUE(log.has("(IDLE_WAKE) User returned from idle while tracking : [Website:0] after 1670 seconds"));
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].start, at("10:02:11"));
    EXPECT_TRUE(tracker.isTrackingOrIdle()); // until the prompt is answered
    // Nothing of the idle time is recorded or left to resume.
    EXPECT_EQ(recordedSeconds(), 131);
    EXPECT_TRUE(backend.saved.empty());
    EXPECT_EQ(tracker.trackingSource(), NotificationSource::IDLE);
    EXPECT_EQ(backend.state["tracking_since"], "");
}

TEST_F(IdleTest, AStopWhileIdleRecordsNoneOfTheIdleTimeAndAnnouncesItDiscarded)
{
    for (const NotificationSource reason : {NotificationSource::USER, NotificationSource::RESUME_LATER,
                                            NotificationSource::SHUTDOWN, NotificationSource::AUTHENTICATION}) {
        SCOPED_TRACE(to_string(reason));
        backend.recorded.clear();
        const auto day = freshDay();
        ActivityTracker& tracker = *day;
        std::vector<std::pair<boost::posix_time::time_duration, NotificationSource>> discarded;
        auto unsubscribe = TimeDiscarded.subscribe(
            [&](const boost::posix_time::time_duration& d, NotificationSource why) { discarded.emplace_back(d, why); });
        discarded.clear();
        tracker.setActiveProject(projectWithTimeout(300), LimitInfo(), Task(), false);
        session_function_t function = tracker.setupWorkTracker(NotificationSource::USER, at("10:03:20"));
        // Input until 10:05:00, idle detected at 10:10:00, no answer.
        ASSERT_TRUE(run(function, {{"10:03:20", "10:05:00", true}, {"10:05:01", "10:29:59", false}}));
        ASSERT_EQ(idleStarts.size(), 1u);
        idleStarts.clear();
        // While idle nothing of it is saved as unsent or left open as work; the idle span is saved open.
        EXPECT_TRUE(backend.saved.empty());
        EXPECT_EQ(backend.state["tracking_since"], "");
        EXPECT_EQ(backend.state["idle_spans"], "2026-03-02T10:05:01Z@0///");

        Clock::SetNow(at("10:30:00"));
        EXPECT_TRUE(function(at("10:30:00"), reason));
        unsubscribe();
        EXPECT_EQ(recordedSeconds(), 101); // 10:03:20 to 10:05:01
        for (const TrackedActivity& block : backend.recorded)
            EXPECT_EQ(block.reading.flags & 0x10000000u, 0u) << "no block of kept idle time";
        ASSERT_EQ(discarded.size(), 1u);
        EXPECT_EQ(discarded[0].first, seconds(1499)); // 10:05:01 to 10:30:00
        EXPECT_EQ(discarded[0].second, NotificationSource::IDLE);
        EXPECT_TRUE(prompts.empty());
        EXPECT_EQ(tracker.trackingSource(), reason);
    }
}

TEST_F(IdleTest, TheIdleSessionOfAnActivityRuleStopsByItself)
{
    struct Case {
        const char* name;
        int32_t kind;
        const char* screenSaverFrom; // nullptr: never
        const char* inputFrom; // nullptr: never
        const char* endsAt;
        NotificationSource reason;
    };
    // Idle from 10:00:00 with an idle timeout of 300 s: the deadline of the activity rule is 10:35:00.
    const Case cases[] = {
        {"the deadline passes", 3, nullptr, nullptr, "10:35:00", NotificationSource::AUTO_START_STOP},
        {"the automatic stop wins over input in the same tick", 3, nullptr, "10:35:00", "10:35:00",
         NotificationSource::AUTO_START_STOP},
        {"input before the deadline", 3, nullptr, "10:20:00", "10:20:00", NotificationSource::IDLE},
        {"the screen saver stops at once", 3, "10:10:00", nullptr, "10:10:00", NotificationSource::AUTO_START_STOP},
        {"without the rule the screen saver changes nothing", 1, "10:10:00", "10:50:00", "10:50:00",
         NotificationSource::IDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(Log::AUDIT);
        prompts.clear();
        tracker.setActiveProject(projectWithTimeout(300), LimitInfo(), Task(), false);
        Session session(tracker, at("10:00:00"), NotificationSource::IDLE, 0u);
        session.window.kind = c.kind;
        session.install(core::tracker::sets::idle());
        ptime t = at("10:00:01");
        bool ended = false;
        for (; t <= at("11:00:00") && !ended; t += seconds(1)) {
            Clock::SetNow(t);
            platform.screenSaver = c.screenSaverFrom && t >= at(c.screenSaverFrom);
            platform.mouse = c.inputFrom && t >= at(c.inputFrom);
            ended = session.process(t, NotificationSource::NONE);
        }
        ASSERT_TRUE(ended);
        EXPECT_EQ(t - seconds(1), at(c.endsAt));
        EXPECT_EQ(session.stop_reason, c.reason);
        EXPECT_EQ(prompts.size(), c.reason == NotificationSource::IDLE ? 1u : 0u);
        if (c.reason == NotificationSource::AUTO_START_STOP) {
            EXPECT_EQ(log.count("(AUTO_START_NO_ACTIVTY) Inactivity detected (while idle) : [Website:0] after "), 1);
        }
        EXPECT_TRUE(backend.recorded.empty());
        EXPECT_TRUE(session.pending.empty());
        platform.screenSaver = false;
    }
}

} // namespace
