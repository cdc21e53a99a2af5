// The mirror of the user's other clients through the delta feed's tracking state, on the fixed clock: which
// states stop the user's own tracking, and that no second is counted twice into the cached figures, whatever
// the order in which the clients' states arrive.
#include "BackendHost.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "core/TimeUtil.h"
#include "model/LimitGroupMap.h"
#include "model/LimitPeriodMap.h"
#include "model/NotificationSource.h"
#include "model/Organization.h"
#include "model/Project.h"
#include "server/Server.h"
#include "storage/Storage.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using testing_service::RecordedRequest;
using testing_service::Reply;
using testing_support::LogCapture;

namespace {

const ptime kBase = boost::posix_time::time_from_string("2026-03-02 08:00:00");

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

class MirrorFeedTest : public backend_testing::RunningBackendTest {
protected:
    void SetUp() override
    {
        RunningBackendTest::SetUp();
        clock.emplace(kBase);
        host->signInAs(42);
        Server::Instance().clearEtags();
        backend_testing::consentToTracking();
        host->service().reply("GET", "/api/v1/config",
                              Reply::Json(200, R"({"config":{"features":{"core":["delta_feed","tracking_state"]}}})"));
        host->storage().SaveConfigFile(boost::property_tree::ptree());
        backend().fetchConfig();
        ASSERT_TRUE(backend().HasFeature("tracking_state"));
        host->service().on("POST", "/api/v1/combined", [this](const RecordedRequest&) {
            std::lock_guard<std::mutex> lock(mutex_);
            return Reply::Json(200, body_).header("ETag", "\"d-" + std::to_string(++version_) + "\"");
        });
    }
    void TearDown() override
    {
        host.reset();
        clock.reset();
        RunningBackendTest::TearDown();
    }

    // Projects 12 and 13 of organization 3, and a period of the organization over the days around the rows that
    // counts every second recorded or mirrored.
    void seed()
    {
        backend().updateAccountData([](BackendPrivate::AccountData& account) {
            const UserInfo user = account.user;
            account = BackendPrivate::AccountData();
            account.user = user;
            Organization acme;
            acme.organization_id = 3;
            acme.name = "Acme";
            account.organizations.push_back(acme);
            for (const uint32_t id : {12u, 13u}) {
                Project p;
                p.id = id;
                p.name = "P" + std::to_string(id);
                p.metadata.organization_id = 3;
                account.projects.insert(p);
            }
            LimitGroup group;
            group.group_id = "all";
            group.organization_id = 3;
            group.type = LimitGroup::Daily;
            account.limitGroups.insert(group);
            LimitPeriod period;
            period.period_id = "days";
            period.limit_group_id = "all";
            period.start_time = kBase - hours(72);
            period.stop_time = kBase + hours(72);
            period.allowed = hours(1000);
            account.limitPeriods.insert(period);
            BackendPrivate::assignLimitPeriodOrganizations(account.limitGroups, account.limitPeriods);
        });
    }
    time_duration counted()
    {
        time_duration used;
        backend().updateAccountData([&used](BackendPrivate::AccountData& account) {
            used = account.limitPeriods.get<LimitPeriodIndex::ById>().find("days")->used;
        });
        return used;
    }

    void deliver(const std::string& trackingState)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            body_ = R"({"tracking_state":)" + trackingState + "}";
        }
        ASSERT_TRUE(backend().fetchDelta(true));
    }
    // Waits until the tracking loops have started `loops` times in all: a stop before its loop ran would end a
    // tracking that never counted.
    void awaitLoops(int loops)
    {
        ASSERT_TRUE(backend_testing::eventually([loops] {
            return LogCapture::countContaining("Tracking Started: [") >= loops;
        })) << LogCapture::countContaining("Tracking Started: [");
    }
    NotificationSource source()
    {
        return backend().IsTracking() ? backend().GetTrackingSource() : NotificationSource::NONE;
    }

    std::optional<backend_testing::FixedClock> clock;
    std::mutex mutex_;
    std::string body_ = "{}";
    int version_ = 0;
};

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
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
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
            case Step::Wait: Clock::Advance(seconds(step.wait)); break;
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
