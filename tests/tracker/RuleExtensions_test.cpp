#include "tracker/RuleExtensions.h"

#include "RuleTestSupport.h"
#include "common/LogCapture.h"
#include "core/Log.h"
#include "core/Notifications.h"
#include "tracker/AutoStartStopExtension.h"
#include "tracker/ExtensionSets.h"
#include "tracker/LocationExtension.h"
#include "tracker/Session.h"

#include <string>
#include <vector>

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using core::tracker::Session;
using core::tracker::SessionExtension;
using testing_support::LogCapture;
using tracker_testing::at;
using S = NotificationSource;

namespace {

const ptime yesterday = at("00:00:00") - hours(24);

class RuleExtensionsTest : public tracker_testing::TrackerFixture {
protected:
    // A session of the project without extensions, for calling one extension directly.
    Session bare(const Project& project, const ptime& start, const BreakInfo& running = {})
    {
        tracked.select(project, LimitInfo(), running);
        return Session(tracked, start, S::USER, 0u);
    }
    Session started(const ptime& start,
                    std::unique_ptr<core::tracker::impl::ExtensionsVector::ImplBase> set)
    {
        Clock::SetNow(start);
        Session session(tracked, start, S::USER, 0u);
        session.install(std::move(set));
        return session;
    }
    // One tick at t on the fake clock; true once the session has ended.
    static bool tick(Session& session, const ptime& t)
    {
        Clock::SetNow(t);
        return session.process(t, S::NONE);
    }
    // Ticks every second in [from, to]; the time of the tick that ended the session, or not-a-date-time.
    static ptime tickEachSecond(Session& session, const ptime& from, const ptime& to)
    {
        for (ptime t = from; t <= to; t += seconds(1))
            if (tick(session, t)) return t;
        return ptime();
    }
    void expectRecorded(const std::vector<std::pair<const char*, int>>& blocks)
    {
        ASSERT_EQ(backend.recorded.size(), blocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            SCOPED_TRACE(blocks[i].first);
            EXPECT_EQ(backend.recorded[i].start, at(blocks[i].first));
            EXPECT_EQ(backend.recorded[i].reading.tracked, blocks[i].second);
        }
    }

    tracker_testing::StateTracker tracked{scheduler};
};

TEST_F(RuleExtensionsTest, AllowedClientsActOnlyOnAChangeThatExcludesThisClient)
{
    struct Case {
        uint32_t atStart, later;
        bool stops;
    } const cases[] = {{0, 2, true}, {0, 3, false}, {2, 2, false}, {2, 0, false}, {1, 6, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.atStart) + " to " + std::to_string(c.later));
        LogCapture log(Log::AUDIT);
        Project project = website();
        project.metadata.clients_allowed = c.atStart;
        Session session = bare(project, at("10:03:20"));
        core::tracker::AllowedClientsExtension extension;
        extension.init(session, session.start, S::USER);
        NotificationSource reason = S::NONE;
        EXPECT_EQ(extension.pre_step(session, at("10:03:21"), reason), SessionExtension::Continue);
        session.project.metadata.clients_allowed = c.later;
        EXPECT_EQ(extension.pre_step(session, at("10:03:22"), reason),
                  c.stops ? SessionExtension::Stop : SessionExtension::Continue);
        EXPECT_EQ(reason, c.stops ? S::PROJECT_CONFIGURATION_CLIENT : S::NONE);
        EXPECT_EQ(LogCapture::has("(TRACKING_STOPPED) Stop tracking of project(7) because it cannot be tracked "
                                  "from this client."),
                  c.stops);
        // The same mask again is not judged again.
        reason = S::NONE;
        EXPECT_EQ(extension.pre_step(session, at("10:03:23"), reason), SessionExtension::Continue);
    }
}

TEST_F(RuleExtensionsTest, ALockedTimesheetStopsUpToTheLockedSecond)
{
    struct Case {
        const char* name;
        ptime lockedUntil;
        bool stops;
    } const cases[] = {{"locked until now", at("10:03:20"), true},
                       {"locked until later", at("11:00:00"), true},
                       {"one second before now", at("10:03:19"), false},
                       {"never locked", ptime(), false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project project = website();
        project.metadata.locked_until = c.lockedUntil;
        Session session = bare(project, at("10:03:20"));
        core::tracker::TimesheetExtension extension;
        NotificationSource reason = S::NONE;
        // The lock is judged against the clock, not against the tick's time.
        EXPECT_EQ(extension.pre_step(session, at("09:00:00"), reason),
                  c.stops ? SessionExtension::Stop : SessionExtension::Continue);
        EXPECT_EQ(reason, c.stops ? S::TIMESHEET : S::NONE);
    }
}

TEST_F(RuleExtensionsTest, TheLimitWarnsOnceThirtyMinutesBeforeAndStopsAtIt)
{
    int warnings = 0;
    time_duration warned;
    auto unsubscribe = LimitApproaching.subscribe(
        [&](const time_duration& remaining, const Project&, const Task&, const LimitInfo&) {
            ++warnings;
            warned = remaining;
        });
    Session session = bare(website(), at("10:03:20"));
    core::tracker::LimitsExtension extension;
    struct Step {
        int remainingMinutes;
        int warnings;
        bool stops;
    } const steps[] = {{31, 0, false}, {30, 1, false}, {29, 1, false}, {0, 1, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.remainingMinutes);
        session.limit_info = tracker_testing::dailyLimit(hours(8), hours(8) - minutes(s.remainingMinutes), yesterday);
        NotificationSource reason = S::NONE;
        EXPECT_EQ(extension.pre_step(session, at("10:03:20"), reason),
                  s.stops ? SessionExtension::Stop : SessionExtension::Continue);
        EXPECT_EQ(reason, s.stops ? S::LIMIT : S::NONE);
        EXPECT_EQ(warnings, s.warnings);
    }
    EXPECT_EQ(warned, minutes(30));
    unsubscribe();
}

TEST_F(RuleExtensionsTest, AnUnpaidBreakIsNeverStoppedByTheLimit)
{
    BreakInfo running;
    running.break_id = 4;
    running.break_project_id = 900;
    running.paid = false;
    running.duration = minutes(15);
    running.break_start = at("10:00:00");
    Session session = bare(website(), at("10:00:00"), running);
    ASSERT_TRUE(session.is_break);
    session.limit_info = tracker_testing::dailyLimit(hours(8), hours(9), yesterday);
    core::tracker::LimitsExtension extension;
    NotificationSource reason = S::NONE;
    EXPECT_EQ(extension.pre_step(session, at("10:05:00"), reason), SessionExtension::Continue);
    // A paid one is, while its paid time runs.
    session.break_info.paid = true;
    EXPECT_EQ(extension.pre_step(session, at("10:05:00"), reason), SessionExtension::Stop);
    EXPECT_EQ(reason, S::LIMIT);
}

TEST_F(RuleExtensionsTest, BreakBlocksAreMarkedCutAtTheBreaksEndAndAbandonedAfterTwoHours)
{
    BreakInfo running;
    running.break_id = 4;
    running.break_project_id = 900;
    running.duration = minutes(15);
    running.break_start = at("10:00:00");
    struct Case {
        bool paid;
        const char* start;
        const char* end;
        const char* cutEnd;
        bool paidTime;
        NotificationSource reason;
    } const cases[] = {
        {true, "10:10:00", "10:20:00", "10:15:00", true, S::NONE},
        {true, "10:15:00", "10:25:00", "10:25:00", false, S::NONE},
        {true, "11:55:00", "12:05:00", "12:00:00", false, S::BREAK_ABANDONED},
        {true, "12:01:00", "12:05:00", "12:01:00", false, S::BREAK_ABANDONED},
        {false, "10:00:00", "10:10:00", "10:10:00", false, S::NONE},
        {false, "10:10:00", "10:20:00", "10:15:00", false, S::NONE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.paid ? "paid " : "unpaid ") + c.start);
        running.paid = c.paid;
        Session session = bare(website(), at("10:00:00"), running);
        core::tracker::BreakExtension extension;
        TrackedActivity block(7, 12, at(c.start), Activity());
        ptime end = at(c.end);
        NotificationSource reason = S::NONE;
        extension.limit_activity(session, block, at(c.start), end, reason);
        EXPECT_EQ(end, at(c.cutEnd));
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(block.project, 900u);
        EXPECT_EQ(block.task, 12u);
        EXPECT_EQ(block.break_id, 4u);
        EXPECT_EQ(block.break_paid, c.paidTime);
        EXPECT_EQ(block.break_start, at("10:00:00"));
    }
    Session session = bare(website(), at("10:00:00"), running);
    core::tracker::BreakExtension extension;
    NotificationSource reason = S::NONE;
    EXPECT_EQ(extension.pre_step(session, at("12:00:00"), reason), SessionExtension::Continue);
    EXPECT_EQ(extension.pre_step(session, at("12:00:01"), reason), SessionExtension::Stop);
    EXPECT_EQ(reason, S::BREAK_ABANDONED);
}

// A limit of five minutes left when the session starts at 10:03:20, in the slot 10:00 to 10:10: reached at 10:08:20
// by a tick each second, or passed by a tick late by seconds (the one after 10:08:00 comes at 10:08:50).
class LimitReachedMidSlot : public RuleExtensionsTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(LimitReachedMidSlot, TheBlockEndsAtTheLimitAndTheSessionStops)
{
    const LimitInfo limits = tracker_testing::dailyLimit(hours(8), hours(7) + minutes(55), yesterday);
    backend.projects.insert(website());
    backend.limits = limits;
    tracked.select(website(), limits);
    tracked.tracking = true;
    tracked.setLastActivityEnd(at("10:03:20"));
    platform.mouse = true;
    Session session = started(at("10:03:20"), core::tracker::sets::mainSet());

    const char* late = GetParam();
    if (!late) {
        EXPECT_EQ(tickEachSecond(session, at("10:03:20"), at("10:10:00")), at("10:08:20"));
    } else {
        ASSERT_TRUE(tickEachSecond(session, at("10:03:20"), at("10:08:00")).is_special());
        EXPECT_TRUE(tick(session, at(late)));
    }
    EXPECT_EQ(session.stop_reason, S::LIMIT);
    expectRecorded({{"10:03:20", 300}});
}

INSTANTIATE_TEST_SUITE_P(Ticks, LimitReachedMidSlot, ::testing::Values(nullptr, "10:08:50"),
                         [](const auto& info) { return info.param ? "ALateTick" : "EverySecond"; });

TEST_F(RuleExtensionsTest, BackToBackWindowsContinueTheSessionAndAGapEndsIt)
{
    platform.supported |= Platform::FEATURE_AUTO_START_STOP;
    platform.mouse = true;
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> windows;
        bool ends;
    } const cases[] = {
        {"back to back", {{"09:00:00", "12:00:00"}, {"12:00:00", "13:00:00"}}, false},
        {"a gap", {{"09:00:00", "12:00:00"}, {"12:05:00", "13:00:00"}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log(Log::AUDIT);
        backend.recorded.clear();
        backend.forgetStore();
        tracked.forgetRecordedTime();
        backend.autoStartStop = tracker_testing::shiftRule(3, c.windows);
        tracked.select(website(), LimitInfo());
        Session session = started(at("11:55:00"), core::tracker::sets::mainSet());
        const ptime ended = tickEachSecond(session, at("11:55:00"), at("12:01:00"));
        if (c.ends) {
            EXPECT_EQ(ended, at("12:00:00"));
            EXPECT_EQ(session.stop_reason, S::AUTO_START_STOP);
            EXPECT_TRUE(LogCapture::has("(AUTO_START_SCHEDULE_ENDED) Auto stopping due to schedule end : "
                                        "[Website:0] @ 2026-03-02 12:00:00Z"));
            expectRecorded({{"11:55:00", 300}});
        } else {
            EXPECT_TRUE(ended.is_not_a_date_time());
            EXPECT_EQ(LogCapture::count("(AUTO_START_SCHEDULE_ENDED) "), 0);
        }
    }
}

TEST_F(RuleExtensionsTest, TheActivityRuleEndsOnInactivityAndTakesTheInactiveTimeBack)
{
    platform.supported |= Platform::FEATURE_AUTO_START_STOP;
    backend.autoStartStop = tracker_testing::activityRule(3);
    Project project = website();
    project.metadata.idle_timeout = 0;
    tracked.select(project, LimitInfo());
    LogCapture log(Log::AUDIT);
    Session session = started(at("10:03:20"), core::tracker::sets::mainSet());
    platform.mouse = true;
    ASSERT_FALSE(tick(session, at("10:03:20")));
    platform.mouse = false;
    // Up to 30 minutes without input exactly.
    ASSERT_TRUE(tickEachSecond(session, at("10:03:21"), at("10:33:20")).is_special());
    EXPECT_TRUE(backend.recorded.empty()); // held while there is no input
    ASSERT_TRUE(tick(session, at("10:33:21")));
    EXPECT_EQ(session.stop_reason, S::AUTO_START_STOP);
    EXPECT_TRUE(LogCapture::has(
        "(AUTO_START_NO_ACTIVTY) Inactivity detected : [Website:0] after 1801 seconds. Screen Inactive: 0"));
    expectRecorded({{"10:03:20", 1}});
}

TEST_F(RuleExtensionsTest, TheScreenSaverEndsAnActivityRuleSessionAtOnce)
{
    platform.supported |= Platform::FEATURE_AUTO_START_STOP;
    backend.autoStartStop = tracker_testing::activityRule(3);
    Project project = website();
    project.metadata.idle_timeout = 3600; // the screen saver does not wait for the idle timeout
    tracked.select(project, LimitInfo());
    Session session = started(at("10:03:20"), core::tracker::sets::mainSet());
    platform.mouse = true;
    ASSERT_FALSE(tick(session, at("10:03:20")));
    platform.mouse = false;
    ASSERT_FALSE(tick(session, at("10:04:00"))); // well within the idle timeout
    platform.screenSaver = true;
    ASSERT_TRUE(tick(session, at("10:04:01")));
    EXPECT_EQ(session.stop_reason, S::AUTO_START_STOP);
    expectRecorded({{"10:03:20", 1}});
}

TEST_F(RuleExtensionsTest, LocationTrackingSwitchedOnWithoutConsentStopsInTheSameTick)
{
    platform.supported |= Platform::FEATURE_LOCATION;
    Preferences::ConsentLocations.Set(false);
    tracked.select(website(), LimitInfo());
    LogCapture log(Log::AUDIT);
    Session session = started(at("10:03:20"), core::tracker::sets::mainSet());
    ASSERT_FALSE(tick(session, at("10:03:20")));
    Project located = website();
    located.metadata.location_tracking = true;
    tracked.select(located, LimitInfo());
    ASSERT_TRUE(tick(session, at("10:03:21")));
    EXPECT_EQ(session.stop_reason, S::PROJECT_CONFIGURATION_LOCATION);
    EXPECT_TRUE(LogCapture::has(
        "(TRACKING_STOPPED) Tracking is stopped for project(7) due to Location data consent/permission"));
}

} // namespace
