#include "tracker/Session.h"

#include "TrackerFixture.h"
#include "common/LogCapture.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "tracker/ExtensionSets.h"

#include <memory>
#include <vector>

using namespace Kestrion;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using core::tracker::Session;
using tracker_testing::at;

namespace {

// Test extensions: one stops in pre_step with its reason, one cuts every closed block at a limit.
struct StopsWith : core::tracker::SessionExtension {
    NotificationSource reason = NotificationSource::NONE;
    int asked = 0;
    StepResult pre_step(const Session&, const ptime&, NotificationSource& r) override
    {
        ++asked;
        if (reason == NotificationSource::NONE) return Continue;
        r = reason;
        return Stop;
    }
};
struct FirstStop : StopsWith {};
struct SecondStop : StopsWith {};
struct CutsAt : core::tracker::SessionExtension {
    ptime limit;
    void limit_activity(Session&, TrackedActivity&, const ptime&, ptime& end, NotificationSource& reason) override
    {
        if (!limit.is_not_a_date_time() && end > limit) {
            end = limit;
            reason = NotificationSource::LIMIT;
        }
    }
};
using TestSet = core::tracker::impl::ExtensionsVector::Impl<FirstStop, SecondStop, CutsAt>;
// Cuts the block that passes a mark there, without a reason, as a break's end does.
struct CutsWithoutReasonAt : core::tracker::SessionExtension {
    ptime mark;
    void limit_activity(Session&, TrackedActivity&, const ptime& start, ptime& end, NotificationSource&) override
    {
        if (!mark.is_not_a_date_time() && start < mark && end > mark) end = mark;
    }
};
using CutSet = core::tracker::impl::ExtensionsVector::Impl<CutsWithoutReasonAt>;

class SessionTest : public tracker_testing::TrackerFixture {
protected:
    Session mainSession(const Project& project, const ptime& start)
    {
        tracker.setActiveProject(project, LimitInfo(), Task(), false);
        Session session(tracker, start, NotificationSource::USER, 0u);
        session.install(core::tracker::sets::mainSet());
        return session;
    }
    // Ticks every second in [from, to] with the mouse in use.
    static void tickEachSecond(Session& session, const ptime& from, const ptime& to)
    {
        for (ptime t = from; t <= to; t += seconds(1)) ASSERT_FALSE(session.process(t, NotificationSource::NONE));
    }
    struct Span {
        const char* start;
        int tracked;
        int mouse;
    };
    void expectRecorded(const std::vector<Span>& spans)
    {
        ASSERT_EQ(backend.recorded.size(), spans.size());
        for (std::size_t i = 0; i < spans.size(); ++i) {
            SCOPED_TRACE(spans[i].start);
            EXPECT_EQ(backend.recorded[i].start, at(spans[i].start));
            EXPECT_EQ(backend.recorded[i].reading.tracked, spans[i].tracked);
            EXPECT_EQ(backend.recorded[i].reading.mouse, spans[i].mouse);
        }
    }
};

// A tick late by seconds closes the slot it passed, as any tick; a tick after the machine slept (here without idle
// detection) ends the block at the latest tick, announces the sleep as discarded and goes on from the wake.
TEST_F(SessionTest, ALateTickClosesTheSlotItPassedAndASleepIsAnnounced)
{
    time_duration announced = seconds(0);
    const auto unsubscribe =
        TimeDiscarded.subscribe([&](const time_duration& d, NotificationSource) { announced += d; });
    const std::shared_ptr<void> unsubscribed(nullptr, [&](void*) { unsubscribe(); });
    platform.mouse = true;
    Session session = mainSession(website(), at("10:03:20"));
    EXPECT_EQ(session.activity_next, at("10:10:00"));

    // The first tick at the start time closes nothing but persists the unsent state at once.
    ASSERT_FALSE(session.process(at("10:03:20"), NotificationSource::NONE));
    EXPECT_TRUE(backend.recorded.empty());
    EXPECT_EQ(backend.saves, 1);
    tickEachSecond(session, at("10:03:21"), at("10:09:40"));
    // 40 s late: the slot that ended at 10:10 is closed with the readings gathered in it, and flushed.
    ASSERT_FALSE(session.process(at("10:10:20"), NotificationSource::NONE));
    expectRecorded({{"10:03:20", 400, 381}});
    EXPECT_EQ(backend.recorded[0].reading.flags, session.features);
    tickEachSecond(session, at("10:10:21"), at("10:15:00"));

    // The machine slept from 10:15 to 10:42.
    ASSERT_FALSE(session.process(at("10:42:07"), NotificationSource::NONE));
    expectRecorded({{"10:03:20", 400, 381}, {"10:10:00", 300, 281}});
    EXPECT_EQ(announced, at("10:42:06") - at("10:15:00"));
    EXPECT_EQ(session.activity_start, at("10:42:06"));
    EXPECT_EQ(session.activity_next, at("10:50:00"));
    EXPECT_EQ(backend.state["tracking_since"], "2026-03-02T10:42:06Z");
}

TEST_F(SessionTest, AStopFromOutsideClosesThePartialBlockFlushesAndClearsThePersistedState)
{
    Session session = mainSession(website(), at("10:03:20"));
    tickEachSecond(session, at("10:03:20"), at("10:10:00"));
    ASSERT_EQ(backend.recorded.size(), 1u); // the tick at 10:10:00 exactly closed the first block
    EXPECT_EQ(backend.recorded[0].reading.tracked, 400);
    tickEachSecond(session, at("10:10:01"), at("10:13:29"));

    EXPECT_TRUE(session.process(at("10:13:30"), NotificationSource::USER));
    EXPECT_EQ(session.stop_reason, NotificationSource::USER);
    expectRecorded({{"10:03:20", 400, 0}, {"10:10:00", 210, 0}});
    EXPECT_TRUE(backend.saved.empty());
}

TEST_F(SessionTest, AStopAfterACutWithoutAReasonClosesTheRestUpToTheStop)
{
    tracker.setActiveProject(website(), LimitInfo(), Task(), false);
    Session session(tracker, at("10:03:20"), NotificationSource::USER, 0u);
    session.install(std::make_unique<CutSet>());
    static_cast<CutSet*>(session.extensions.set())->get<CutsWithoutReasonAt>().mark = at("10:05:00");
    tickEachSecond(session, at("10:03:20"), at("10:06:00"));
    EXPECT_TRUE(session.process(at("10:07:00"), NotificationSource::USER));
    expectRecorded({{"10:03:20", 100, 0}, {"10:05:00", 120, 0}});
}

TEST_F(SessionTest, AMissingConsentStopsInTheFirstTickWithTheExtensionsReason)
{
    Preferences::ConsentInput.Set(false);
    testing_support::LogCapture log(Log::AUDIT);
    Session session = mainSession(website(), at("10:03:20"));
    EXPECT_TRUE(session.process(at("10:03:20"), NotificationSource::NONE));
    EXPECT_EQ(session.stop_reason, NotificationSource::PROJECT_CONFIGURATION_INPUT);
    EXPECT_TRUE(backend.recorded.empty()); // an empty block is dropped
    EXPECT_TRUE(log.has("(TRACKING_STOPPED) Tracking is stopped for project(7) due to Input data consent/permission"));
}

TEST_F(SessionTest, InputThatIsSupportedButNotRequiredCountsOnlyTrackedSeconds)
{
    platform.mouse = true;
    Project project = website();
    project.metadata.input_tracking = false;
    Session session = mainSession(project, at("10:03:20"));
    tickEachSecond(session, at("10:03:20"), at("10:03:29"));
    EXPECT_EQ(session.activity.reading.tracked, 10);
    EXPECT_EQ(session.activity.reading.mouse, 0);
    EXPECT_EQ(session.activity.reading.overall, 0);
}

// The samples as the Windows grabber gives them: no id, the program file names the application.
TEST_F(SessionTest, ApplicationSwitchesBecomeRunsOfTheBlock)
{
    Project project = website();
    project.metadata.app_tracking = 2; // applications and URLs
    Session session = mainSession(project, at("10:03:20"));
    const struct {
        const char* binary;
        const char* url;
        const char* title;
    } samples[] = {{"C:\\A\\a.exe", "u1", ""}, {"C:\\A\\a.exe", "u1", "T"}, {"C:\\B\\b.exe", "", ""},
                   {"C:\\A\\a.exe", "u2", "X"}};
    ptime t = at("10:03:20");
    for (const auto& sample : samples) {
        platform.application.id.clear();
        platform.application.binary = sample.binary;
        platform.application.name = std::string("name of ") + sample.binary;
        platform.application.url = sample.url;
        platform.application.title = sample.title;
        t += seconds(1);
        ASSERT_FALSE(session.process(t, NotificationSource::NONE));
    }
    std::vector<std::tuple<std::string, std::string, int, int>> apps;
    for (const auto& a : session.activity.applications) apps.emplace_back(a.id, a.binary, a.activation, a.tracked);
    EXPECT_EQ(apps, (std::vector<std::tuple<std::string, std::string, int, int>>{
                        {"", "C:\\A\\a.exe", 0, 2}, {"", "C:\\B\\b.exe", 2, 1}, {"", "C:\\A\\a.exe", 3, 1}}));
    std::vector<std::tuple<std::string, std::string, int>> urls;
    for (const auto& u : session.activity.urls) urls.emplace_back(u.url, u.name, u.tracked);
    EXPECT_EQ(urls, (std::vector<std::tuple<std::string, std::string, int>>{{"u1", "T", 2}, {"u2", "X", 1}}));
}

TEST_F(SessionTest, AClockSetBackClosesTheRunningBlockAtTheLatestTick)
{
    // Stopped after the clock went back five minutes behind the running block's start: the block closes at the
    // latest second a tick saw.
    Session stopped = mainSession(website(), at("10:03:20"));
    tickEachSecond(stopped, at("10:03:20"), at("10:03:50"));
    EXPECT_TRUE(stopped.process(at("09:58:50"), NotificationSource::USER));
    ASSERT_EQ(backend.recorded.size(), 1u);
    EXPECT_EQ(backend.recorded[0].start, at("10:03:20"));
    EXPECT_EQ(backend.recorded[0].reading.tracked, 30);
    backend.recorded.clear();

    // Ticking on after the clock went back: the block closes at the latest tick, and the tracking goes on from the
    // second before the clock (the one since that tick) in blocks without the seconds recorded already.
    Session running = mainSession(website(), at("10:03:20"));
    tickEachSecond(running, at("10:03:20"), at("10:05:00"));
    tickEachSecond(running, at("10:00:00"), at("10:10:00"));
    expectRecorded({{"10:03:50", 70, 0}, {"09:59:59", 1, 0}, {"10:00:00", 200, 0}, {"10:05:00", 300, 0}});
    EXPECT_TRUE(running.process(at("10:09:00"), NotificationSource::USER));
    EXPECT_EQ(backend.recorded.size(), 4u);
}

TEST_F(SessionTest, ATrackingShorterThanASecondQueuesNoBlock)
{
    // Stopped 600 ms after its start: no block of 0 s.
    Session brief = mainSession(website(), at("10:03:20"));
    ASSERT_FALSE(brief.process(at("10:03:20"), NotificationSource::NONE));
    EXPECT_TRUE(brief.process(at("10:03:20") + boost::posix_time::milliseconds(600), NotificationSource::USER));
    EXPECT_TRUE(backend.recorded.empty());

    // Stopped 400 ms into a new slot: the closed block alone.
    Session tail = mainSession(website(), at("10:09:50"));
    tickEachSecond(tail, at("10:09:50"), at("10:10:00"));
    EXPECT_TRUE(tail.process(at("10:10:00") + boost::posix_time::milliseconds(400), NotificationSource::USER));
    expectRecorded({{"10:09:50", 10, 0}});
}

TEST_F(SessionTest, AReportIntervalUnderAMinuteFallsBackToTenMinutes)
{
    for (const int interval : {0, 30, 59}) {
        SCOPED_TRACE(interval);
        Configuration::Set<int>("activity.report_interval", interval);
        Session session = mainSession(website(), at("10:03:20"));
        EXPECT_EQ(session.interval, 600);
        EXPECT_EQ(session.activity_next, at("10:10:00"));
        // Through the tracker: the start goes through and ticks.
        ASSERT_TRUE(tracker.StartTracking(website(), Task(), NotificationSource::USER, ptime(), ptime()));
        EXPECT_TRUE(tracker.isTracking());
        ASSERT_TRUE(tracker.StopTracking(NotificationSource::USER, Clock::NowSeconds()));
    }
}

TEST_F(SessionTest, ACopiedSessionOwnsItsOwnExtensions)
{
    Project project = website();
    project.metadata.screen_frequency = 3;
    Session session = mainSession(project, at("10:03:20"));
    Session copy = session;
    auto* original = static_cast<core::tracker::sets::Main*>(session.extensions.set());
    auto* copied = static_cast<core::tracker::sets::Main*>(copy.extensions.set());
    ASSERT_NE(original, copied);
    EXPECT_EQ(copied->get<core::tracker::ScreenshotExtension>().next,
              original->get<core::tracker::ScreenshotExtension>().next);
    for (auto* extension : copy.extensions) {
        const auto* p = reinterpret_cast<const char*>(extension);
        EXPECT_TRUE(p >= reinterpret_cast<const char*>(copied) && p < reinterpret_cast<const char*>(copied + 1));
    }
}

TEST_F(SessionTest, ScreenshotsFollowTheirSubSlotsAndASuspendedMomentNeverFires)
{
    Project project = website();
    project.metadata.screen_frequency = 3; // sub-slots of 200 s
    std::vector<std::pair<ptime, ptime>> scheduled; // (slot, now)
    Session session = mainSession(project, at("10:03:20"));
    auto& shots =
        static_cast<core::tracker::sets::Main*>(session.extensions.set())->get<core::tracker::ScreenshotExtension>();
    EXPECT_EQ(shots.slot, at("10:03:20"));
    EXPECT_GE(shots.next, at("10:03:20") + seconds(20)); // 10 % of the sub-slot that starts here
    EXPECT_LT(shots.next, at("10:03:20") + seconds(180)); // below 90 %
    tickEachSecond(session, at("10:03:20"), at("10:10:00"));
    // One capture per sub-slot: 10:03:20 and 10:06:40.
    scheduler.stop();
    EXPECT_EQ(platform.captures.load(), 2);

    // Permission not yet determined: the moment is suspended (not-a-date-time) and nothing fires.
    platform.restricted = platform.undetermined = Platform::FEATURE_SCREENSHOTS;
    tickEachSecond(session, at("10:10:01"), at("10:20:00"));
    EXPECT_TRUE(shots.next.is_not_a_date_time());
    scheduler.stop();
    EXPECT_EQ(platform.captures.load(), 2);
}

TEST_F(SessionTest, ABreaksEndCutsOneBlockOnceItHasPassed)
{
    BreakInfo pause;
    pause.break_id = 2;
    pause.duration = boost::posix_time::minutes(15);
    pause.break_start = at("10:00:00");
    Session session(tracker, at("10:05:00"), at("10:05:00"), NotificationSource::USER, website(), Task(), pause, 0u);
    session.install(core::tracker::sets::breakSet());
    EXPECT_EQ(session.break_end, at("10:15:00"));
    EXPECT_NE(session.features & 0x40000000u, 0u);
    ASSERT_FALSE(session.process(at("10:10:00"), NotificationSource::NONE));
    ASSERT_FALSE(session.process(at("10:15:00"), NotificationSource::NONE)); // the end must be passed
    expectRecorded({{"10:05:00", 300, 0}});
    ASSERT_FALSE(session.process(at("10:15:01"), NotificationSource::NONE));
    expectRecorded({{"10:05:00", 300, 0}, {"10:10:00", 300, 0}});
    EXPECT_EQ(session.activity_start, at("10:15:00"));
    EXPECT_EQ(session.activity_next, at("10:20:00"));

    // Built after the break's end: no cut is due.
    Session late(tracker, at("10:20:00"), at("10:20:00"), NotificationSource::USER, website(), Task(), pause, 0u);
    EXPECT_TRUE(late.break_end.is_not_a_date_time());
}

TEST_F(SessionTest, TheEarliestStopWinsAndACutWhileClosingTakesPrecedence)
{
    tracker.setActiveProject(website(), LimitInfo(), Task(), false);
    Session session(tracker, at("10:03:20"), NotificationSource::USER, 0u);
    session.install(std::make_unique<TestSet>());
    auto& set = *static_cast<TestSet*>(session.extensions.set());
    set.get<FirstStop>().reason = NotificationSource::IDLE_DETECTED;
    set.get<SecondStop>().reason = NotificationSource::TIMESHEET;
    set.get<CutsAt>().limit = at("10:04:00");
    EXPECT_TRUE(session.process(at("10:05:00"), NotificationSource::NONE));
    EXPECT_EQ(set.get<SecondStop>().asked, 0); // the first stop ends the asking
    EXPECT_EQ(session.stop_reason, NotificationSource::LIMIT);
    expectRecorded({{"10:03:20", 40, 0}});

    // Without a cut the pre_step reason is final; a limit cut inside the slot closing ends the tick at once.
    Session cut(tracker, at("10:03:20"), NotificationSource::USER, 0u);
    cut.install(std::make_unique<TestSet>());
    static_cast<TestSet*>(cut.extensions.set())->get<CutsAt>().limit = at("10:12:00");
    EXPECT_FALSE(cut.process(at("10:10:00"), NotificationSource::NONE));
    static_cast<TestSet*>(cut.extensions.set())->get<CutsAt>().limit = at("10:15:00");
    EXPECT_TRUE(cut.process(at("10:30:00"), NotificationSource::NONE));
    EXPECT_EQ(cut.stop_reason, NotificationSource::LIMIT);
    EXPECT_EQ(cut.pending.size(), 0u);
    ASSERT_EQ(backend.recorded.size(), 3u);
    EXPECT_EQ(backend.recorded[2].start, at("10:10:00"));
    EXPECT_EQ(backend.recorded[2].reading.tracked, 300); // cut at 10:15, nothing closed after it
}

} // namespace
