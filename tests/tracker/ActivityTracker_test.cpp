#include "tracker/ActivityTracker.h"

#include "FakePlatform.h"
#include "FakeTrackingBackend.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "common/Watchdog.h"
#include "core/Clock.h"
#include "core/Exception.h"
#include "core/Notifications.h"
#include "model/TrackedActivity.h"
#include "settings/ConfigStore.h"
#include "settings/Configuration.h"
#include "settings/SystemConfigStore.h"
#include "settings/win32/SystemConfigWinRegistryStore.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Kestrion;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using boost::posix_time::time_from_string;
using testing_support::LogCapture;
using tracker_testing::FakeTrackingBackend;

namespace {

ptime at(const char* text) { return time_from_string(std::string("2026-03-02 ") + text); }

// Reaches the tracker's state the way the start, the session and the break code do.
class TestTracker : public ActivityTracker {
public:
    using ActivityTracker::ActivityTracker;
    using ActivityTracker::Tracking;

    // The tracking as the start leaves it before its first tick (starting), once ticking (running), or ended.
    void track(Tracking state) { tracking_ = state; }
    void select(const Project& project, const Task& task, const LimitInfo& limits)
    {
        Kestrion::LockGuard state(stateLock);
        activeProject = project;
        activeTask = task;
        limitInfo = limits;
    }
    void setBreak(const BreakInfo& info)
    {
        Kestrion::LockGuard state(stateLock);
        assignBreakInfo(info);
    }
    void setTimes(const ptime& start, const ptime& lastEnd)
    {
        Kestrion::LockGuard time(timeLock);
        trackingStart = start;
        lastActivityEnd = lastEnd;
    }
    ptime lastEnd()
    {
        Kestrion::LockGuard time(timeLock);
        return lastActivityEnd;
    }
    using ActivityTracker::closeIdleSpan;
    using ActivityTracker::noteIdleWake;
    using ActivityTracker::noteMirrorStart;
    using ActivityTracker::saveWithIdleSpans;
    std::string idleSpansNow()
    {
        Kestrion::LockGuard time(timeLock);
        return idleSpansText();
    }
};

BreakInfo breakOf(uint32_t id, bool paid, const ptime& start, time_duration duration, uint32_t project = 500)
{
    BreakInfo info;
    info.break_id = id;
    info.break_project_id = project;
    info.organization_id = 3;
    info.name = "Lunch";
    info.paid = paid;
    info.duration = duration;
    info.break_start = start;
    info.break_duration = duration;
    info.setTotalBreakTime(minutes(30));
    info.setServerBreakTime(minutes(20));
    return info;
}

Project projectOf(uint32_t id, time_duration total = minutes(60))
{
    Project p;
    p.id = id;
    p.name = "Project " + std::to_string(id);
    p.total_tracked = total;
    p.metadata.organization_id = 3;
    return p;
}

class ActivityTrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetMainThreadExecutor([](std::function<void()> call) { call(); });
        Clock::SetNow(at("10:20:00"));
    }
    void TearDown() override
    {
        scheduler.stop();
        Clock::Reset();
        SetMainThreadExecutor(nullptr);
    }

    std::optional<FakeTrackingBackend> backend{std::in_place};
    WorkScheduler scheduler;
    TestTracker tracker{scheduler};
};

TEST_F(ActivityTrackerTest, TrackingFollowsTheWorkItemAndAStartedItemAlreadyCounts)
{
    EXPECT_FALSE(tracker.isTracking());

    // Started, its first tick not yet run: already tracking.
    tracker.track(TestTracker::Tracking::Starting);
    {
        LogCapture capture(Log::TRACE);
        EXPECT_TRUE(tracker.isTracking());
        EXPECT_TRUE(LogCapture::has("Double start condition averted"));
    }
    tracker.track(TestTracker::Tracking::Stopped);
    EXPECT_FALSE(tracker.isTracking());

    tracker.track(TestTracker::Tracking::Running);
    LogCapture capture(Log::TRACE);
    EXPECT_TRUE(tracker.isTracking());
    EXPECT_FALSE(LogCapture::has("Double start condition averted"));
    tracker.track(TestTracker::Tracking::Stopped);
}

TEST_F(ActivityTrackerTest, NotTrackingTheSessionAndElapsedTimesAreZero)
{
    tracker.setTimes(at("09:00:00"), at("09:30:00"));
    EXPECT_EQ(tracker.currentSessionDuration(Clock::NowSeconds()), seconds(0));
    EXPECT_EQ(tracker.getTrackingElapsed(Clock::NowSeconds()), seconds(0));
    EXPECT_EQ(tracker.getTrackingStart(), at("09:00:00"));
    EXPECT_FALSE(tracker.isTrackingOrIdle());
}

TEST_F(ActivityTrackerTest, SessionDurationTable)
{
    tracker.track(TestTracker::Tracking::Running);
    struct Case {
        const char* name;
        bool onBreak, paid;
        const char* lastEnd;
        const char* now;
        time_duration expected;
    };
    // A 15-minute break from 10:00.
    const Case cases[] = {
        {"no break", false, false, "10:05:00", "10:20:00", minutes(15)},
        {"unpaid break", true, false, "10:05:00", "10:20:00", seconds(0)},
        {"paid, now after its end", true, true, "10:05:00", "10:20:00", minutes(10)},
        {"paid, now inside", true, true, "10:05:00", "10:10:00", minutes(5)},
        {"paid, recorded past its end", true, true, "10:16:00", "10:20:00", seconds(0)},
    };
    for (const Case& c : cases) {
        tracker.setBreak(c.onBreak ? breakOf(7, c.paid, at("10:00:00"), minutes(15)) : BreakInfo());
        tracker.setTimes(at("09:00:00"), at(c.lastEnd));
        EXPECT_EQ(tracker.currentSessionDuration(at(c.now)), c.expected) << c.name;
    }
    tracker.setBreak(BreakInfo());
    tracker.setTimes(at("09:00:00"), at("10:05:00"));
    EXPECT_EQ(tracker.getTrackingElapsed(at("10:20:00")), minutes(80));
    EXPECT_TRUE(tracker.isTrackingOrIdle());
    tracker.track(TestTracker::Tracking::Stopped);
}

TEST_F(ActivityTrackerTest, AccessorsDuringABreakShowTheBreakProject)
{
    tracker.track(TestTracker::Tracking::Running);
    LimitInfo limits;
    limits.dailyPeriod.period_id = 1;
    limits.dailyPeriod.used = minutes(100);
    limits.weeklyPeriod.period_id = 2;
    limits.weeklyPeriod.used = minutes(200);
    Task task;
    task.id = 40;
    tracker.select(projectOf(12), task, limits);
    tracker.setTimes(at("10:00:00"), at("10:05:00"));

    // No break: the active project with the unrecorded 15 minutes.
    Project active = tracker.getActiveProject(at("10:20:00"));
    EXPECT_EQ(active.id, 12u);
    EXPECT_EQ(active.total_tracked, minutes(75));
    EXPECT_EQ(tracker.getProjectTrackedTime(at("10:20:00")), minutes(75));
    EXPECT_EQ(tracker.getLimitInfo(at("10:20:00")).dailyPeriod.used, minutes(115));
    EXPECT_EQ(tracker.getLimitInfo(at("10:20:00")).weeklyPeriod.used, minutes(215));
    EXPECT_EQ(tracker.getActiveTask().id, 40u);

    // A paid break of another project: the temporary break project, no task.
    tracker.setBreak(breakOf(7, true, at("10:00:00"), minutes(15)));
    active = tracker.getActiveProject(at("10:20:00"));
    EXPECT_EQ(active.id, 500u);
    EXPECT_EQ(active.name, "Lunch");
    EXPECT_EQ(active.metadata.organization_id, 3u);
    EXPECT_TRUE(active.metadata.supports_breaks);
    EXPECT_EQ(active.metadata.integration.name, "work_break");
    EXPECT_EQ(active.server_tracked, minutes(20));
    EXPECT_EQ(active.total_tracked, minutes(30) + minutes(10));
    EXPECT_EQ(tracker.getActiveProjectId(), 500u);
    EXPECT_EQ(tracker.getActiveTask().id, 0u);
    EXPECT_EQ(tracker.getActiveTaskId(), 40u);
    EXPECT_EQ(tracker.getBreakInfo().break_id, 7u);

    // Unpaid: nothing is added to the limits.
    tracker.setBreak(breakOf(7, false, at("10:00:00"), minutes(15)));
    EXPECT_EQ(tracker.getLimitInfo(at("10:20:00")).dailyPeriod.used, minutes(100));

    // A break whose project is the active project: the active project itself.
    tracker.setBreak(breakOf(7, true, at("10:00:00"), minutes(15), 12));
    EXPECT_EQ(tracker.getActiveProject(at("10:20:00")).name, "Project 12");
    tracker.track(TestTracker::Tracking::Stopped);
}

TEST_F(ActivityTrackerTest, UpdatesAnnounceTheAccessorsValues)
{
    std::vector<std::pair<uint32_t, uint32_t>> changed; // project id, task id
    int limitsChanged = 0;
    auto unsubscribeProject = ActiveProjectChanged.subscribe(
        [&](const Project& p, const Task& t, const LimitInfo&, const BreakInfo&) { changed.emplace_back(p.id, t.id); });
    auto unsubscribeLimits = ProjectLimitsChanged.subscribe([&](const Project&, const LimitInfo&) { ++limitsChanged; });

    tracker.select(projectOf(12), Task(), LimitInfo());
    Task task;
    task.id = 41;
    tracker.updateActiveTask(task);
    EXPECT_EQ(changed, (std::vector<std::pair<uint32_t, uint32_t>>{{12, 41}}));
    EXPECT_EQ(limitsChanged, 0);

    LimitInfo limits;
    limits.kind = 1;
    tracker.updateLimitInfo(limits);
    EXPECT_EQ(tracker.getLimitInfo(Clock::NowSeconds()).kind, 1);
    EXPECT_EQ(limitsChanged, 1);
    EXPECT_EQ(changed.size(), 2u);

    // The running break takes a changed policy of its own id only; both notifications either way.
    tracker.setBreak(breakOf(7, true, at("10:00:00"), minutes(15)));
    BreakPolicy other;
    other.break_id = 8;
    other.name = "Other";
    tracker.updateBreakInfo(other);
    EXPECT_EQ(tracker.getBreakInfo().name, "Lunch");
    EXPECT_EQ(limitsChanged, 2);
    EXPECT_EQ(changed.size(), 3u);

    BreakPolicy renamed = breakOf(7, false, ptime(), minutes(30));
    renamed.name = "Long lunch";
    tracker.updateBreakInfo(renamed);
    const BreakInfo now = tracker.getBreakInfo();
    EXPECT_EQ(now.name, "Long lunch");
    EXPECT_FALSE(now.paid);
    EXPECT_EQ(now.break_start, at("10:00:00"));
    EXPECT_EQ(now.break_duration, minutes(15));
    EXPECT_EQ(limitsChanged, 3);
    unsubscribeProject();
    unsubscribeLimits();
}

TEST_F(ActivityTrackerTest, NotAllowedOnSlaveTextTable)
{
    std::vector<std::string> texts;
    auto unsubscribe = TrackingNotAllowedOnSlave.subscribe([&](const std::string& t) { texts.push_back(t); });
    for (const char* name : {"Windows", "Android", "", "iOS", "macOS"}) {
        backend->remotePlatform = name;
        tracker.NotifyNotAllowedOnSlave();
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "Timer is running on a Windows app. Stop it on the other app first.",
                  "Timer is running on an Android app. Stop it on the other app first.",
                  "Timer is running on another app. Stop it on the other app first.",
                  "Timer is running on an iOS app. Stop it on the other app first.",
                  "Timer is running on a macOS app. Stop it on the other app first.",
              }));
    unsubscribe();
}

TEST_F(ActivityTrackerTest, PushActivityMovesTheRecordedEndFirstAndDropsABlockWithoutATrackedSecond)
{
    TrackedActivity block;
    block.project = 12;
    block.start = at("10:00:00");
    block.reading.tracked = 600;
    tracker.PushActivity(block);
    EXPECT_EQ(tracker.lastEnd(), at("10:10:00"));
    block.start = at("10:20:00");
    block.reading.tracked = 0;
    tracker.PushActivity(block);
    EXPECT_EQ(tracker.lastEnd(), at("10:10:00"));
    ASSERT_EQ(backend->recorded.size(), 1u);
    EXPECT_EQ(backend->recorded[0].reading.tracked, 600);
}

TEST_F(ActivityTrackerTest, WithoutBackendTheBackendCallsThrow)
{
    backend.reset(); // uninstalls
    EXPECT_FALSE(ActivityTracker::backendAvailable());
    TrackedActivity block;
    block.start = at("10:00:00");
    block.reading.tracked = 60;
    EXPECT_THROW(tracker.PushActivity(block), Exception::NoBackendError);
    EXPECT_EQ(tracker.lastEnd(), at("10:01:00")); // advanced before the call
    EXPECT_THROW(tracker.ScheduleSlotNotify(true), Exception::NoBackendError);
    EXPECT_THROW(tracker.NotifyNotAllowedOnSlave(), Exception::NoBackendError);
    backend.emplace();
    EXPECT_TRUE(ActivityTracker::backendAvailable());
    backend->shuttingDown = true;
    EXPECT_FALSE(ActivityTracker::backendAvailable());
}

class SlotNotifyTest : public ActivityTrackerTest {
protected:
    void SetUp() override
    {
        ActivityTrackerTest::SetUp();
        Configuration::SystemConfigStore::SetInstance(std::make_unique<SystemConfigWinRegistryStore>(
            boost::filesystem::path("HKEY_LOCAL_MACHINE/Software") / "Kestrion"));
        Configuration::ConfigStore::SetLegacySource([] { return boost::property_tree::ptree(); });
        Configuration::Initialize(dir.path());
    }
    void TearDown() override
    {
        ActivityTrackerTest::TearDown();
        Configuration::ConfigStore::SetLegacySource(nullptr);
        Configuration::SystemConfigStore::SetInstance(nullptr);
    }

    testing_support::TempDir dir;
    testing_support::ScopedEnv root{"KESTRION_COMPAT_ROOT", dir.path().string()};
};

TEST_F(SlotNotifyTest, EachEndOfSlotNotifyRunsOnItsOwn)
{
    tracker.ScheduleSlotNotify(true);
    EXPECT_EQ(backend->uploaderWakes.load(), 1);

    backend->staggerSeconds = 0;
    tracker.ScheduleSlotNotify(false);
    tracker.ScheduleSlotNotify(false);
    testing_support::eventually([&] { return backend->uploaderWakes.load() >= 3; }, std::chrono::seconds(2),
                                std::chrono::milliseconds(2));
    EXPECT_EQ(backend->uploaderWakes.load(), 3);
}

TEST_F(ActivityTrackerTest, CaptureRunsAsItsOwnWorkItem)
{
    std::promise<std::string> ran;
    tracker.ScheduleCapture([&ran] { ran.set_value("ran"); });
    auto result = ran.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), "ran");
}

// Readers on several threads while the backend's threads change the selection and the break, and a
// subscriber reads the tracker from inside each delivery.
TEST_F(ActivityTrackerTest, AccessorsAndUpdatesOnSeveralThreads)
{
    tracker.track(TestTracker::Tracking::Running);
    tracker.select(projectOf(12), Task(), LimitInfo());
    tracker.setTimes(at("10:00:00"), at("10:00:00"));
    std::atomic<int> deliveries{0};
    auto unsubscribe =
        ActiveProjectChanged.subscribe([&](const Project&, const Task&, const LimitInfo&, const BreakInfo&) {
            tracker.currentSessionDuration(Clock::NowSeconds());
            tracker.getActiveTaskId();
            ++deliveries;
        });
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const Project p = tracker.getActiveProject(at("10:20:00"));
                EXPECT_TRUE(p.id == 12u || p.id == 500u);
                tracker.getLimitInfo(at("10:20:00"));
                tracker.getProjectTrackedTime(at("10:20:00"));
                tracker.getActiveTask();
                tracker.getTrackingElapsed(at("10:20:00"));
            }
        });
    }
    std::thread writer([&] {
        for (int i = 0; i < 300; ++i) {
            Task task;
            task.id = static_cast<uint32_t>(i);
            tracker.updateActiveTask(task);
            tracker.setBreak(i % 2 ? breakOf(7, i % 4 == 1, at("10:00:00"), minutes(15)) : BreakInfo());
            tracker.updateBreakInfo(breakOf(7, true, ptime(), minutes(5)));
        }
    });
    writer.join();
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(deliveries.load(), 600);
    unsubscribe();
    tracker.track(TestTracker::Tracking::Stopped);
}

// Blocks and discards over the same seconds from three threads at once, in rounds: every second of a round is
// recorded once or announced once, and the spans saved last are the ledger's latest.
TEST_F(ActivityTrackerTest, BlocksAndDiscardsOnSeveralThreadsTakeEverySecondOnce)
{
    std::atomic<long> announced{0};
    auto unsubscribe = TimeDiscarded.subscribe(
        [&](const time_duration& discarded, NotificationSource) { announced += discarded.total_seconds(); });
    testing_support::Watchdog watchdog("blocks and discards on several threads", std::chrono::seconds(60));
    constexpr long roundSeconds = 900;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const ptime base = at("00:00:00") + seconds(roundSeconds * round);
        const std::size_t recordedBefore = backend->recorded.size();
        const long announcedBefore = announced.load();
        std::latch go(3);
        // Two recordings of minutes, the second half a minute later: [0, 630) between them.
        const auto push = [&](int offset) {
            go.arrive_and_wait();
            for (int i = 0; i < 10; ++i) {
                TrackedActivity block;
                block.project = 12;
                block.start = base + seconds(offset + 60 * i);
                block.reading.tracked = 60;
                tracker.PushActivity(block);
            }
        };
        std::thread first(push, 0), second(push, 30);
        std::thread discards([&] {
            go.arrive_and_wait();
            for (int i = 0; i < 6; ++i)
                tracker.discardSpan(base + seconds(300 + 100 * i), base + seconds(400 + 100 * i),
                                    NotificationSource::IDLE);
        });
        first.join();
        second.join();
        discards.join();
        watchdog.progress();

        std::vector<int> taken(roundSeconds, 0);
        long recorded = 0;
        for (std::size_t b = recordedBefore; b < backend->recorded.size(); ++b) {
            const TrackedActivity& block = backend->recorded[b];
            for (long s = 0; s < block.reading.tracked; ++s) {
                const long second = (block.start - base).total_seconds() + s;
                ASSERT_TRUE(second >= 0 && second < roundSeconds) << block.start;
                ++taken[static_cast<std::size_t>(second)];
            }
            recorded += block.reading.tracked;
        }
        EXPECT_EQ(*std::max_element(taken.begin(), taken.end()), 1) << "a second recorded twice";
        EXPECT_EQ(recorded + (announced.load() - announcedBefore), roundSeconds)
            << recorded << " s recorded, " << announced.load() - announcedBefore << " s announced";
        std::string error;
        const std::optional<RecordedSpans> saved =
            RecordedSpans::parse(backend->GetState(RecordedSpansStateKey, ""), error);
        ASSERT_TRUE(saved) << error;
        EXPECT_TRUE(saved->open(at("00:00:00"), base + seconds(roundSeconds)).empty());
        EXPECT_EQ(saved->end(), tracker.recordedUntil());
    }
    unsubscribe();
}

// Blocks of one pass of the clock, discards of the next over half of their labels and looks at a clock going back,
// from three threads at once, in rounds: each pass owes each of its seconds once, whichever came first.
TEST_F(ActivityTrackerTest, TwoPassesOverTheSameLabelsOnSeveralThreadsOweEachSecondOncePerPass)
{
    std::atomic<long> announced{0};
    auto unsubscribe = TimeDiscarded.subscribe(
        [&](const time_duration& discarded, NotificationSource) { announced += discarded.total_seconds(); });
    testing_support::Watchdog watchdog("two passes on several threads", std::chrono::seconds(60));
    constexpr long roundSeconds = 900;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const ptime base = at("00:00:00") + seconds(roundSeconds * round);
        const ClockPass pass = tracker.currentPass();
        const std::size_t recordedBefore = backend->recorded.size();
        const long announcedBefore = announced.load();
        std::latch go(3);
        std::thread blocks([&] {
            go.arrive_and_wait();
            for (int i = 0; i < 10; ++i) {
                TrackedActivity block;
                block.project = 12;
                block.start = base + seconds(60 * i);
                block.reading.tracked = 60;
                tracker.pushActivity(block, pass);
            }
        });
        std::thread discards([&] {
            go.arrive_and_wait();
            for (int i = 0; i < 6; ++i)
                tracker.discardSpan(base + seconds(300 + 100 * i), base + seconds(400 + 100 * i),
                                    NotificationSource::IDLE, pass + 1);
        });
        std::thread looks([&] {
            go.arrive_and_wait();
            for (int i = 0; i < 20; ++i) tracker.observeClock(base + seconds(roundSeconds - 30 * i), true);
        });
        blocks.join();
        discards.join();
        looks.join();
        watchdog.progress();

        std::vector<int> taken(roundSeconds, 0);
        long recorded = 0;
        for (std::size_t b = recordedBefore; b < backend->recorded.size(); ++b) {
            const TrackedActivity& block = backend->recorded[b];
            for (long s = 0; s < block.reading.tracked; ++s) ++taken[static_cast<std::size_t>((block.start - base).total_seconds() + s)];
            recorded += block.reading.tracked;
        }
        EXPECT_EQ(*std::max_element(taken.begin(), taken.end()), 1) << "a second recorded twice";
        // 600 s of each pass: those of the first the second took first are announced, as are the second's the first
        // recorded.
        EXPECT_EQ(recorded + (announced.load() - announcedBefore), 600 + 600)
            << recorded << " s recorded, " << announced.load() - announcedBefore << " s announced";
        EXPECT_GE(tracker.currentPass(), pass + 1) << "the looks found the clock going back";
        std::string error;
        ASSERT_TRUE(RecordedSpans::parse(backend->GetState(RecordedSpansStateKey, ""), error)) << error;
        ASSERT_TRUE(ClockPasses::parse(backend->GetState(RecordedPassesStateKey, ""), error)) << error;
    }
    unsubscribe();
}

// Idle starts and wakes, answers and another client's starts from three threads at once, in rounds: the spans
// saved last are the tracker's latest.
TEST_F(ActivityTrackerTest, IdleSpansChangedOnSeveralThreadsAreSavedAsTheyStand)
{
    testing_support::Watchdog watchdog("idle spans on several threads", std::chrono::seconds(60));
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const ptime base = at("00:00:00") + seconds(1000 * round);
        std::latch go(3);
        std::thread away([&] {
            go.arrive_and_wait();
            for (int i = 0; i < 8; ++i) {
                const ptime start = base + seconds(100 * i);
                tracker.saveTrackingIdle(start);
                tracker.noteIdleWake(start, tracker.momentAt(start + seconds(50)));
                tracker.saveWithIdleSpans({}, false, "not saved"); // as the end of the tracking that follows
            }
        });
        std::thread answers([&] {
            go.arrive_and_wait();
            for (int i = 0; i < 8; i += 2)
                tracker.closeIdleSpan(base + seconds(100 * i), tracker.momentAt(base + seconds(100 * i + 50)));
        });
        std::thread mirror([&] {
            go.arrive_and_wait();
            for (int i = 0; i < 8; ++i) tracker.noteMirrorStart(base + seconds(100 * i + 60));
        });
        away.join();
        answers.join();
        mirror.join();
        watchdog.progress();
        EXPECT_EQ(backend->GetState("idle_spans", ""), tracker.idleSpansNow());
    }
}

// A save of the idle spans read before another client's start ends a span: the start's own save, which reads the
// ended span, is written after it, never before (here it waits up to 50 ms to come between the read and the write).
TEST_F(ActivityTrackerTest, AnIdleSpanEndedWhileASaveWritesIsSavedEnded)
{
    testing_support::Watchdog watchdog("a save and another client's start", std::chrono::seconds(30));
    const ptime start = at("10:05:00");
    tracker.saveTrackingIdle(start);
    tracker.noteIdleWake(start, tracker.momentAt(start + seconds(600)));
    std::mutex mutex;
    std::condition_variable changed;
    bool mirrorSaved = false;
    std::latch go(1), read(1);
    std::thread::id saver;
    backend->beforeStateSave = [&] {
        if (std::this_thread::get_id() != saver) return;
        read.count_down();
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::milliseconds(50), [&] { return mirrorSaved; });
    };
    std::thread save([&] {
        go.wait();
        tracker.saveWithIdleSpans({}, false, "not saved");
    });
    saver = save.get_id();
    go.count_down();
    read.wait();
    tracker.noteMirrorStart(start + seconds(700));
    {
        std::lock_guard lock(mutex);
        mirrorSaved = true;
    }
    changed.notify_all();
    save.join();
    backend->beforeStateSave = nullptr;
    EXPECT_EQ(tracker.idleSpansNow(), "2026-03-02T10:05:00Z@0/2026-03-02T10:15:00Z@0/2026-03-02T10:16:40Z@0/");
    EXPECT_EQ(backend->GetState("idle_spans", ""), tracker.idleSpansNow());
}

TEST_F(ActivityTrackerTest, FeatureFlagsOfAProject)
{
    tracker_testing::FakePlatform platform;
    platform.supported = Platform::FEATURE_SCREENSHOTS | Platform::FEATURE_INPUT;
    EXPECT_EQ(tracker.sessionFeatureFlags(), 0x3000003u);

    Project project = projectOf(12);
    project.metadata.input_tracking = false;
    project.metadata.screen_frequency = 2;
    project.metadata.app_tracking = 1;
    project.metadata.location_tracking = true;
    EXPECT_EQ(tracker.projectFeatureFlags(project), 0x200u | 0x400u | 0x1000u);
    project.metadata.app_tracking = 2;
    EXPECT_EQ(tracker.projectFeatureFlags(project), 0x200u | 0x400u | 0x800u | 0x1000u);

    backend->projects.insert(project);
    EXPECT_EQ(tracker.projectFeatureFlagsById(12), 0x200u | 0x400u | 0x800u | 0x1000u);
    EXPECT_EQ(tracker.projectFeatureFlagsById(99), 0u);

    std::vector<unsigned> requests;
    auto unsubscribe = TrackedDataAnnounced.subscribe([&](unsigned mask) { requests.push_back(mask); });
    tracker.requestFeaturePermissions(project); // screenshots and location required, screenshots supported
    project.metadata.screen_frequency = 0;
    project.metadata.app_tracking = 0;
    tracker.requestFeaturePermissions(project); // only location, unsupported: nothing
    EXPECT_EQ(requests, (std::vector<unsigned>{2}));
    unsubscribe();
}

} // namespace
