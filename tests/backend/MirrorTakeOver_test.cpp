// Another client takes over while this client's user is away, through the real backend, its store and the
// service double, on the fixed clock, both loops: a mirror that starts while an idle prompt is out, or while a
// suspended trace waits for its resume, ends this client's time there. No block this client records after the fact
// (kept idle time, resumed time) covers a second the other client tracked, and the resume judges its thresholds
// from this client's own suspend.
#include "MirrorFeedFixture.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "core/Notifications.h"
#include "model/ActivityData.h"
#include "model/NotificationSource.h"
#include "model/Organization.h"
#include "storage/Storage.h"
#include "tracker/SessionFeatures.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mirror_takeover {

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using testing_support::LogCapture;

// Parameter: true runs the organisation on the tracking session, false on the older loop.
class MirrorTakeOverTest : public backend_testing::MirrorFeedTest, public ::testing::WithParamInterface<bool> {
protected:
    std::unique_ptr<backend_testing::BackendHost> makeHost() override { return inputHost(); }
    void SetUp() override
    {
        MirrorFeedTest::SetUp();
        unsubscribe = {IdleStarted.subscribe([this](const ptime&, const Project&, const Task&) {
                           std::lock_guard lock(mutex);
                           ++idles;
                       }),
                       IdlePrompt.subscribe([this](const ptime&, const Project&, const Task&, IdleAnswer answer) {
                           std::lock_guard lock(mutex);
                           prompt = std::move(answer);
                       }),
                       TimeDiscarded.subscribe([this](const time_duration& d, NotificationSource) {
                           std::lock_guard lock(mutex);
                           discarded += d;
                       })};
    }
    void TearDown() override
    {
        for (const auto& off : unsubscribe) off();
        MirrorFeedTest::TearDown();
    }

    // The row's day, its organisation on the loop of the parameter (saved too, for a restart).
    void seedDay(const ptime& around)
    {
        seed(around);
        backend().updateAccountData([this](BackendPrivate::AccountData& account) {
            if (GetParam()) {
                Organization organization = account.organizations.front();
                organization.metadata.features.insert("new_tracking_loop");
                account.organizations.clear();
                account.organizations.push_back(organization);
            }
            host->storage().UpdateOrganizations(account.organizations);
        });
    }
    // The clock moves on without input; the tick that follows finds the user idle.
    void goIdle(long after)
    {
        int before = 0;
        {
            std::lock_guard lock(mutex);
            before = idles;
        }
        Clock::Advance(seconds(after));
        ASSERT_TRUE(backend_testing::eventually([&] {
            std::lock_guard lock(mutex);
            return idles > before;
        })) << "no idle start";
    }
    // Input until the tick that sees it raises the idle prompt.
    void wakeUp()
    {
        poke();
        ASSERT_TRUE(backend_testing::eventually([this] {
            std::lock_guard lock(mutex);
            return prompt != nullptr;
        })) << "no idle prompt";
    }
    void answer(bool keep, bool stop)
    {
        IdleAnswer given;
        {
            std::lock_guard lock(mutex);
            given = std::move(prompt);
            prompt = nullptr;
        }
        ASSERT_TRUE(given) << "no prompt out";
        given(keep, stop, 12, 0);
    }
    // After a row, also one that an assertion ended halfway: a prompt still out is answered (discard and stop),
    // this client's own tracking stops, a suspended trace is given up and a mirror ends, so that the next row
    // starts with nothing tracked, asked or suspended.
    void endTakeOverRow(bool suspended)
    {
        IdleAnswer out;
        {
            std::lock_guard lock(mutex);
            out = std::move(prompt);
            prompt = nullptr;
        }
        if (out) out(false, true, 12, 0);
        settle();
        if (source() != NotificationSource::NONE && source() != NotificationSource::SLAVE) backend().StopTracking();
        endRow();
        if (suspended && source() == NotificationSource::NONE && backend().StartTrackingProject(12)) {
            settle();
            backend().StopTracking();
            settle();
        }
    }
    // This client's blocks waiting for upload.
    std::vector<ActivityData> ownBlocks()
    {
        const std::list<ActivityData> pending = host->storage().PendingActivities();
        return {pending.begin(), pending.end()};
    }
    time_duration announced()
    {
        std::lock_guard lock(mutex);
        return discarded;
    }

    std::mutex mutex;
    int idles = 0;
    IdleAnswer prompt;
    time_duration discarded = seconds(0);
    std::vector<std::function<void()>> unsubscribe;
};

struct Step {
    enum Kind { Own, Suspend, State, Wait, Restart, Idle, Wake, Keep } kind;
    long n = 0;                // Wait, Idle: seconds on the clock; Restart: seconds the process is gone
    std::string state;         // State: the tracking-state object ("@N": N seconds from now)
    std::optional<NotificationSource> after = std::nullopt; // the tracking source after the step
};

struct Row {
    const char* name;
    std::vector<Step> steps;
    long recorded;     // seconds of this client's own blocks
    long counted;      // seconds of the cached totals
    long announced;    // seconds announced as discarded
};

TEST_P(MirrorTakeOverTest, AMirrorStartEndsThisClientsTimeAwayAndNoBlockOfItCoversTheOtherClients)
{
    const auto S = NotificationSource::SLAVE;
    const auto N = NotificationSource::NONE;
    const auto own = [] { return Step{Step::Own, 0, "", NotificationSource::USER}; };
    const auto wait = [](long s) { return Step{Step::Wait, s, "", std::nullopt}; };
    const auto remote = [](std::string state, NotificationSource after) {
        return Step{Step::State, 0, std::move(state), after};
    };
    // The phone starts at the step and reports nothing more: its mirror counts one interval (600 s) past its start.
    const std::string phoneStarts = R"({"project_id":"13","task_id":"0","client_id":"phone","platform":"ios",)"
                                    R"("started_at":"@0","last_stops_at":null})";
    const std::string phoneStartedBefore = R"({"project_id":"13","task_id":"0","client_id":"phone","platform":"ios",)"
                                           R"("started_at":"@-60","last_stops_at":null})";
    // Its clock ten minutes ahead of this one.
    const std::string phoneStartedAhead = R"({"project_id":"13","task_id":"0","client_id":"phone","platform":"ios",)"
                                          R"("started_at":"@600","last_stops_at":null})";
    const std::string phoneStops = R"({"project_id":"0","client_id":"phone"})";
    const Row rows[] = {
        // Suspended at +120, the phone from +180 and never stopped, a restart at +1080: of this client's time only
        // 120..180 is open, no run tracked it, so it is announced; tracking does not resume here; the phone's state,
        // still held, is mirrored again from its last report. Counted: 120 own, 600 mirrored, 60 mirrored after the
        // restart.
        {"a suspend, a mirror, a restart while the other client tracks",
         {own(), wait(120), Step{Step::Suspend, 0, "", N}, wait(60), remote(phoneStarts, S), wait(600),
          Step{Step::Restart, 300, "", N},
          remote(R"({"project_id":"13","task_id":"0","client_id":"phone","platform":"ios",)"
                 R"("started_at":"@-900","last_stops_at":"@0"})",
                 S),
          wait(60), remote(phoneStops, N)},
         120, 120 + 600 + 60, 60},
        // The same with the phone's start dated 600 s ahead of this clock: this client's open time ends at the
        // report all the same (+180); the mirror counts none of the phone's time before this clock reaches its start.
        {"a suspend, a mirror with its clock ahead, a restart",
         {own(), wait(120), Step{Step::Suspend, 0, "", N}, wait(60), remote(phoneStartedAhead, S), wait(600),
          Step{Step::Restart, 300, "", N}, remote(phoneStops, N)},
         120, 120, 60},
        // A suspend 14 hours old when the process comes back: past the discard threshold, whatever the phone did.
        {"a suspend fourteen hours old, a mirror, a restart",
         {own(), wait(120), Step{Step::Suspend, 0, "", N}, wait(14 * 3600 - 200), remote(phoneStarts, S), wait(100),
          Step{Step::Restart, 93, "", N}},
         120, 120 + 100, 14 * 3600 - 200},
        // Idle from the start, back at +401, the phone from +461, "keep" answered at +1001: kept up to the phone's
        // start, no second of the phone's.
        {"an idle prompt answered after the other client took over",
         {own(), Step{Step::Idle, 400, "", std::nullopt}, Step{Step::Wake, 0, "", std::nullopt}, wait(60), remote(phoneStarts, S), wait(540),
          Step{Step::Keep, 0, "", S}, remote(phoneStops, N)},
         461, 461 + 540, 0},
        // The same with the phone's start dated 60 s before the wake: kept up to that start (+341), the phone's
        // from there; the answer read after the wake does not carry the kept time up to the wake.
        {"an idle prompt answered after the other client took over from before the wake",
         {own(), Step{Step::Idle, 400, "", std::nullopt}, Step{Step::Wake, 0, "", std::nullopt},
          remote(phoneStartedBefore, S), wait(540), Step{Step::Keep, 0, "", S}, remote(phoneStops, N)},
         341, 341 + 600, 0},
        // The same with the phone's start dated 600 s ahead of this clock: kept up to the report (+461), none of the
        // time this clock had not reached; the mirror counts from the phone's start, which the stop comes before.
        {"an idle prompt answered after the other client took over with its clock ahead",
         {own(), Step{Step::Idle, 400, "", std::nullopt}, Step{Step::Wake, 0, "", std::nullopt}, wait(60),
          remote(phoneStartedAhead, S), wait(540), Step{Step::Keep, 0, "", S}, remote(phoneStops, N)},
         461, 461, 0},
    };
    ptime rowStart = kBase;
    // One row; an assertion that fails ends the row (`suspended` tells whether it left a suspended trace), and
    // the next one runs.
    const auto runRow = [&](const Row& row, bool& suspended) {
        rowStart += hours(48);
        Clock::SetNow(rowStart);
        seedDay(rowStart);
        backend().refreshLimits();
        const time_duration countedBefore = counted();
        const time_duration announcedBefore = announced();
        const std::vector<ActivityData> before = ownBlocks();
        ptime phoneFrom, phoneTo;
        for (const Step& step : row.steps) {
            SCOPED_TRACE("step " + std::to_string(&step - row.steps.data()));
            if (step.kind == Step::Suspend) suspended = true;
            if (step.kind == Step::Own || step.kind == Step::Restart) suspended = false;
            switch (step.kind) {
            case Step::Own: ASSERT_TRUE(backend().StartTrackingProject(12)) << LogCapture::find("("); break;
            case Step::Suspend: EXPECT_TRUE(backend().SuspendTracking()); break;
            case Step::State:
                if (step.state.find("\"@0\",\"last_stops_at\":null") != std::string::npos) phoneFrom = Clock::NowSeconds();
                if (step.state == phoneStartedBefore) phoneFrom = Clock::NowSeconds() - seconds(60);
                if (step.state == phoneStartedAhead) phoneFrom = Clock::NowSeconds(); // as this clock lived it
                if (step.state == phoneStops) phoneTo = Clock::NowSeconds();
                deliver(step.state);
                break;
            case Step::Wait: Clock::Advance(seconds(step.n)); break;
            case Step::Restart: restart(step.n); break;
            case Step::Idle: goIdle(step.n); break;
            case Step::Wake: wakeUp(); break;
            case Step::Keep: answer(true, false); break;
            }
            settle();
            if (step.after) {
                EXPECT_EQ(to_string(source()), to_string(*step.after));
            }
        }
        if (phoneTo.is_special()) phoneTo = Clock::NowSeconds();
        EXPECT_FALSE(backend().IsTracking() && source() != NotificationSource::SLAVE);
        long recorded = 0;
        for (const ActivityData& block : ownBlocks()) {
            if (std::find_if(before.begin(), before.end(), [&](const ActivityData& b) { return b.start == block.start; }) !=
                before.end())
                continue;
            recorded += block.reading.tracked;
            const ptime end = block.start + seconds(block.reading.tracked);
            const bool afterTheFact =
                (block.reading.flags & (SessionFeatures::IdleTime | SessionFeatures::ResumedTime)) != 0;
            EXPECT_FALSE(afterTheFact && block.start < phoneTo && end > phoneFrom)
                << "the block " << block.start << "+" << block.reading.tracked << " covers the phone's "
                << phoneFrom << " to " << phoneTo;
        }
        EXPECT_EQ(recorded, row.recorded);
        EXPECT_EQ((counted() - countedBefore).total_seconds(), row.counted);
        EXPECT_EQ((announced() - announcedBefore).total_seconds(), row.announced);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool suspended = false;
        runRow(row, suspended);
        endTakeOverRow(suspended);
    }
}

// An idle prompt out when the process ends is asked again after the restart; "keep" keeps the idle time up to its
// wake, the last moment the ended run is known to have tracked it, and announces the rest: the prompt's minute, the
// hour no process ran and the minute before the answer.
TEST_P(MirrorTakeOverTest, AnIdlePromptAskedAgainAfterARestartKeepsNothingPastItsWake)
{
    Clock::SetNow(kBase + hours(48));
    seedDay(Clock::NowSeconds());
    backend().refreshLimits();
    const time_duration announcedBefore = announced();
    const std::size_t blocksBefore = ownBlocks().size();
    ASSERT_TRUE(backend().StartTrackingProject(12)) << LogCapture::find("(");
    settle();
    const ptime start = Clock::NowSeconds();
    goIdle(400);
    settle();
    wakeUp();
    const ptime wake = Clock::NowSeconds();
    Clock::Advance(seconds(60));
    {
        std::lock_guard lock(mutex);
        prompt = nullptr; // it ends with the process
    }
    restart(3600);
    ASSERT_TRUE(backend_testing::eventually([this] {
        std::lock_guard lock(mutex);
        return prompt != nullptr;
    })) << "the prompt is asked again";
    Clock::Advance(seconds(60));
    answer(true, false);
    settle();
    if (backend().IsTracking()) backend().StopTracking();
    settle();
    long recorded = 0;
    const std::vector<ActivityData> blocks = ownBlocks();
    for (std::size_t i = blocksBefore; i < blocks.size(); ++i) {
        const ActivityData& block = blocks[i];
        recorded += block.reading.tracked;
        EXPECT_LE(block.start + seconds(block.reading.tracked), wake)
            << "the block " << block.start << "+" << block.reading.tracked << " is kept past the wake";
    }
    EXPECT_EQ(recorded, (wake - start).total_seconds());
    EXPECT_EQ((announced() - announcedBefore).total_seconds(), 60 + 3600 + 60);
}

INSTANTIATE_TEST_SUITE_P(BothLoops, MirrorTakeOverTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Session" : "LegacyLoop";
                         });

} // namespace mirror_takeover
