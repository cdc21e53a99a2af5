// The mirror of the user's other clients through the delta feed's tracking state, on the fixed clock: which
// states stop the user's own tracking, and that no second is counted twice into the cached figures, whatever
// the order in which the clients' states arrive and across restarts of the process.
#include "MirrorFeedFixture.h"

#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "core/TimeUtil.h"
#include "model/NotificationSource.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using testing_support::LogCapture;

namespace {

using backend_testing::MirrorFeedTest;

// One step of a row. Times of a state are seconds before the step's moment.
struct Step {
    enum Kind { Own, State, Wait, End } kind;
    const char* client = "";
    uint32_t project = 0;
    long startedAgo = 0, stoppedAgo = 0;
    long wait = 0; // Wait: seconds on the clock
    std::optional<NotificationSource> source = std::nullopt; // the tracking source after the step (NONE: not tracking)
};

Step own() { return {Step::Own, "", 13, 0, 0, 0, NotificationSource::USER}; }
Step state(const char* client, uint32_t project, long startedAgo, long stoppedAgo, NotificationSource after)
{
    return {Step::State, client, project, startedAgo, stoppedAgo, 0, after};
}
Step wait(long s) { return {Step::Wait, "", 0, 0, 0, s, std::nullopt}; }
Step end() { return {Step::End, "", 0, 0, 0, 0, NotificationSource::NONE}; }

// Waits until the tracking loops have started `loops` times in all: a stop before its loop ran would end a
// tracking that never counted.
void awaitLoops(int loops)
{
    ASSERT_TRUE(backend_testing::eventually([loops] {
        return LogCapture::countContaining("Tracking Started: [") >= loops;
    })) << LogCapture::countContaining("Tracking Started: [");
}

// Recorded plus mirrored time never exceeds the time on the clock of the row, and the user's own tracking gives
// way only to a client that reports on time (report interval 600 s: a report older than three intervals is
// stale, and a mirror counts at most one interval past the last report).
TEST_F(MirrorFeedTest, NoSecondIsCountedTwiceAndOnlyALiveClientTakesOver)
{
    const auto S = NotificationSource::SLAVE;
    const auto U = NotificationSource::USER;
    struct Row {
        const char* name;
        std::vector<Step> steps;
        long counted; // seconds
    };
    const Row rows[] = {
        {"a fresh state takes over from the user",
         {own(), wait(120), state("phone", 12, 60, 0, S), wait(180), end()},
         300},
        // The mirror starts where the user's own tracking ended, and ends one interval after the last report.
        {"a report ten minutes old is live",
         {own(), wait(120), state("phone", 12, 900, 600, S), wait(180), end()},
         120},
        {"a report an hour old is stale", {own(), wait(120), state("phone", 12, 7200, 3600, U), wait(180), end()}, 300},
        {"a report 46 hours old is stale",
         {own(), wait(120), state("phone", 12, 46 * 3600 + 60, 46 * 3600, U), wait(180), end()},
         300},
        {"the same state twice with another client between",
         {state("phone", 12, 60, 0, S), wait(32), state("laptop", 13, 12, 2, S), wait(4), state("phone", 12, 96, 36, S),
          wait(100), end()},
         136},
        {"a client that changes project",
         {state("phone", 12, 60, 0, S), wait(60), state("phone", 13, 20, 10, S), wait(60), end()},
         120},
    };
    int loops = 0;
    ptime rowStart = kBase;
    // One row; an assertion that fails ends the row, and the next one runs.
    const auto runRow = [&](const Row& row) {
        rowStart += hours(2);
        Clock::SetNow(rowStart);
        seed();
        backend().refreshLimits(); // the period counts the earlier rows' blocks still waiting for upload
        const time_duration before = counted();
        std::string client;
        for (const Step& step : row.steps) {
            const ptime now = Clock::NowSeconds();
            switch (step.kind) {
            case Step::Own: ASSERT_TRUE(backend().StartTrackingProject(step.project)) << LogCapture::find("("); break;
            case Step::State:
                deliver(R"({"project_id":")" + std::to_string(step.project) + R"(","task_id":"0","client_id":")" +
                        step.client + R"(","platform":"ios","started_at":")" +
                        Utility::FormatRFC3339(now - seconds(step.startedAgo), false) + R"(","last_stops_at":")" +
                        Utility::FormatRFC3339(now - seconds(step.stoppedAgo), false) + R"("})");
                client = step.client;
                break;
            case Step::Wait: pass(step.wait); break;
            case Step::End:
                if (source() == NotificationSource::SLAVE)
                    deliver(R"({"project_id":"0","client_id":")" + client + R"("})");
                else
                    EXPECT_TRUE(backend().StopTracking());
                break;
            }
            if (step.kind == Step::Own || (step.kind == Step::State && step.source == S)) awaitLoops(++loops);
            if (step.source) {
                EXPECT_EQ(source(), *step.source) << "after step " << (&step - row.steps.data());
            }
        }
        EXPECT_FALSE(backend().IsTracking());
        const time_duration wall = Clock::NowSeconds() - rowStart;
        EXPECT_LE(counted() - before, wall);
        EXPECT_EQ(counted() - before, seconds(row.counted));
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        runRow(row);
        endRow();
        loops = LogCapture::countContaining("Tracking Started: [");
    }
}

// Each tracking-state object is one whole state, and what a mirror counted stays counted across a restart of the
// process. Each row runs in a window of its own; a state's "@N" is the time N seconds from the step. The cached
// totals count the row's own recorded blocks and the mirrored time.
TEST_F(MirrorFeedTest, EachStateIsReadWholeAndAMirrorCountsNoSecondTwiceAcrossRestarts)
{
    const auto S = NotificationSource::SLAVE;
    const auto U = NotificationSource::USER;
    const auto N = NotificationSource::NONE;
    struct Act {
        enum Kind { Own, Stop, Suspend, State, Wait, Restart } kind;
        std::string state;      // State: the tracking-state object
        long n = 0;             // Own: the project; Wait: seconds on the clock; Restart: seconds the process is gone
        std::optional<NotificationSource> after = std::nullopt; // the tracking source after the step
        uint32_t project = 0;   // when not 0: the tracked project after the step
    };
    const auto own = [U](uint32_t project) { return Act{Act::Own, "", project, U}; };
    const auto stop = [N] { return Act{Act::Stop, "", 0, N}; };
    const auto remote = [](std::string state, NotificationSource after, uint32_t project = 0) {
        return Act{Act::State, std::move(state), 0, after, project};
    };
    const auto wait = [](long s) { return Act{Act::Wait, "", s}; };
    const auto restartFor = [N](long gone) { return Act{Act::Restart, "", gone, N}; };
    const std::string phone12 = R"({"project_id":"12","task_id":"0","client_id":"phone","platform":"ios",)"
                                R"("started_at":"@-60","last_stops_at":"@0"})";
    const std::string phone13 = R"({"project_id":"13","task_id":"0","client_id":"phone","platform":"ios",)"
                                R"("started_at":"@-60","last_stops_at":"@0"})";
    struct Row {
        const char* name;
        std::vector<Act> steps;
        long counted;  // seconds of the cached totals
        long recorded; // seconds of this client's own blocks
    };
    const Row rows[] = {
        // The phone's start ends the suspended trace: the resume after the restart keeps nothing past the suspend
        // (no run tracked it), and tracking does not resume over the phone's time; the mirrored span is the phone's.
        {"the suspended user with a mirror between and a restart",
         {own(12), wait(120), Act{Act::Suspend, "", 0, N}, wait(60),
          remote(R"({"project_id":"13","task_id":"0","client_id":"phone","platform":"ios",)"
                 R"("started_at":"@0","last_stops_at":null})",
                 S, 13),
          wait(600), remote(R"({"project_id":"0","client_id":"phone","started_at":"@-600","last_stops_at":"@0"})", N),
          Act{Act::Restart, "", 300, N}},
         720, 120},
        {"a remote stop with a null project ends the mirror at once",
         {remote(phone13, S, 13), wait(120),
          remote(R"({"project_id":null,"task_id":null,"client_id":"phone","platform":"ios",)"
                 R"("started_at":"@-180","last_stops_at":"@0"})",
                 N),
          own(13), wait(60), stop()},
         180, 60},
        {"a remote state without a project ends the mirror at once",
         {remote(phone13, S, 13), wait(120),
          remote(R"({"client_id":"phone","started_at":"@-180","last_stops_at":"@0"})", N), own(13), wait(60), stop()},
         180, 60},
        // The phone's mirror ends where the laptop's starts.
        {"a new client's live start with a null last stop is followed at once",
         {remote(phone12, S, 12), wait(60),
          remote(R"({"project_id":"13","task_id":"0","client_id":"laptop","platform":"windows",)"
                 R"("started_at":"@0","last_stops_at":null})",
                 S, 13),
          wait(120), remote(R"({"project_id":"0","client_id":"laptop","started_at":"@-120","last_stops_at":"@0"})", N)},
         180, 0},
        {"a new client's live start with a null last stop takes over from the user",
         {remote(phone12, S, 12), wait(60),
          remote(R"({"project_id":"0","client_id":"phone","started_at":"@-120","last_stops_at":"@0"})", N), own(13),
          wait(60),
          remote(R"({"project_id":"13","client_id":"laptop","started_at":"@0","last_stops_at":null})", S, 13),
          wait(60), remote(R"({"project_id":"0","client_id":"laptop"})", N)},
         180, 60},
        // Its only report is its start: its mirror counts one interval past it.
        {"a new client's live start without a last stop is followed at once",
         {remote(phone12, S, 12), wait(60),
          remote(R"({"project_id":"12","client_id":"laptop","platform":"windows","started_at":"@0"})", S, 12),
          wait(900), remote(R"({"project_id":"0","client_id":"laptop","started_at":"@-900","last_stops_at":"@0"})", N)},
         660, 0},
        // The server still holds the report from before the restart.
        {"a process restart during a mirror",
         {remote(phone12, S, 12), wait(300), restartFor(60),
          remote(R"({"project_id":"12","task_id":"0","client_id":"phone","platform":"ios",)"
                 R"("started_at":"@-420","last_stops_at":"@-360"})",
                 S, 12),
          wait(100), remote(R"({"project_id":"0","client_id":"phone"})", N)},
         460, 0},
        // The mirror counted one interval past the last report before the restart; none of it again after.
        {"a process restart after a mirror's grace window",
         {remote(phone12, S, 12), wait(900), restartFor(60),
          remote(R"({"project_id":"12","task_id":"0","client_id":"phone","platform":"ios",)"
                 R"("started_at":"@-1020","last_stops_at":"@-960"})",
                 S, 12),
          wait(60), remote(R"({"project_id":"0","client_id":"phone"})", N)},
         600, 0},
    };
    ptime rowStart = kBase;
    // One row; an assertion that fails ends the row, and the next one runs.
    const auto runRow = [&](const Row& row) {
        rowStart += hours(4);
        Clock::SetNow(rowStart);
        seed();
        backend().refreshLimits(); // the period counts the earlier rows' blocks still waiting for upload
        const time_duration before = counted();
        const long recordedBefore = recorded();
        for (const Act& step : row.steps) {
            SCOPED_TRACE("step " + std::to_string(&step - row.steps.data()));
            switch (step.kind) {
            case Act::Own: ASSERT_TRUE(backend().StartTrackingProject(step.n)) << LogCapture::find("("); break;
            case Act::Stop: EXPECT_TRUE(backend().StopTracking()); break;
            case Act::Suspend: EXPECT_TRUE(backend().SuspendTracking()); break;
            case Act::State: deliver(step.state); break;
            case Act::Wait: pass(step.n); break;
            case Act::Restart: restart(step.n); break;
            }
            settle();
            if (step.after) {
                ASSERT_EQ(to_string(source()), to_string(*step.after));
            }
            if (step.project != 0) {
                EXPECT_EQ(backend().GetCurrentProject().id, step.project);
            }
        }
        ASSERT_FALSE(backend().IsTracking());
        EXPECT_LE(counted() - before, Clock::NowSeconds() - rowStart);
        EXPECT_EQ(counted() - before, seconds(row.counted));
        EXPECT_EQ(recorded() - recordedBefore, row.recorded);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        runRow(row);
        endRow();
    }
}

// A mirror whose client stops reporting ends by itself once the report is stale; the user may then track here.
TEST_F(MirrorFeedTest, AMirrorEndsWhenItsClientStopsReporting)
{
    seed();
    const ptime now = Clock::NowSeconds();
    deliver(R"({"project_id":"12","task_id":"0","client_id":"phone","platform":"ios","started_at":")" +
            Utility::FormatRFC3339(now - minutes(1), false) + R"(","last_stops_at":")" +
            Utility::FormatRFC3339(now, false) + R"("})");
    awaitLoops(1);
    EXPECT_EQ(source(), NotificationSource::SLAVE);
    EXPECT_FALSE(backend().StartTrackingProject(13)) << "refused while the other client tracks";

    Clock::Advance(minutes(31));
    ASSERT_TRUE(backend_testing::eventually([this] { return !backend().IsTracking(); }));
    EXPECT_EQ(LogCapture::countContaining("Mirrored tracking ends: the other client has not reported since"), 1);
    EXPECT_EQ(counted(), minutes(10)) << "the mirror counts one interval past the last report";
    EXPECT_TRUE(backend().StartTrackingProject(13)) << LogCapture::find("(");
    awaitLoops(2);
    EXPECT_EQ(source(), NotificationSource::USER);
}

} // namespace
