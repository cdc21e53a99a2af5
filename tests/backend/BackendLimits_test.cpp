// Limit accounting of the running backend in a fixed time zone (UTC-5, no daylight saving in January): the
// totals that recorded, accepted and rejected blocks move, the limit information of a project, and the
// rebuild of the totals from the pending queue.
#include "BackendHost.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "model/ActivityData.h"
#include "model/BreakPolicy.h"
#include "model/LimitInfo.h"
#include "model/Project.h"
#include "model/UserInfo.h"
#include "storage/Storage.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

using namespace Kestrion;
using boost::posix_time::hours;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;
using boost::posix_time::time_from_string;

namespace {

ptime at(const std::string& text) { return time_from_string("2026-01-15 " + text); }

// Local midnight of 2026-01-15 is 05:00 UTC.
const ptime kNow = at("15:00:00");
const ptime kToday = at("14:00:00");
const ptime kYesterday = at("04:50:00");

Project project(uint32_t id, uint32_t organization)
{
    Project p;
    p.id = id;
    p.name = "P" + std::to_string(id);
    p.metadata.organization_id = organization;
    return p;
}

LimitGroup group(const std::string& id, LimitGroup::Type type, bool when, bool duration)
{
    LimitGroup g;
    g.group_id = id;
    g.organization_id = 3;
    g.type = type;
    g.restrict_when = when;
    g.restrict_duration = duration;
    return g;
}

LimitPeriod period(const std::string& id, const std::string& group, const ptime& start, const ptime& stop,
                   const time_duration& allowed)
{
    LimitPeriod p;
    p.period_id = id;
    p.limit_group_id = group;
    p.start_time = start;
    p.stop_time = stop;
    p.allowed = allowed;
    return p;
}

class BackendLimitsTest : public backend_testing::RunningBackendTest {
protected:
    void SetUp() override
    {
        ::tzset();
        RunningBackendTest::SetUp();
        clock.emplace(kNow); // after the fixture's own reset of the clock
        host->signInAs(12);
    }
    void TearDown() override
    {
        clock.reset();
        RunningBackendTest::TearDown();
        ::tzset();
    }

    // Project 5 of organization 3, a paid policy whose break project is not a project, and two periods of
    // organization 3 over yesterday and today: one allows 8 h, one allows nothing.
    void cacheAccount()
    {
        backend().updateAccountData([](BackendPrivate::AccountData& account) {
            account.projects.insert(project(5, 3));
            BreakPolicy paid;
            paid.break_id = 8;
            paid.organization_id = 3;
            paid.break_project_id = 80;
            paid.paid = true;
            paid.name = "Lunch";
            account.breakPolicies.push_back(paid);
            account.limitGroups.insert(group("g", LimitGroup::Daily, false, true));
            account.limitPeriods.insert(period("p", "g", at("00:00:00") - hours(24), at("00:00:00") + hours(24), hours(8)));
            account.limitPeriods.insert(period("zero", "g", at("00:00:00") - hours(24), at("00:00:00") + hours(24),
                                               time_duration(0, 0, 0)));
            BackendPrivate::assignLimitPeriodOrganizations(account.limitGroups, account.limitPeriods);
        });
    }

    template <class T>
    T read(const std::function<T(const BackendPrivate::AccountData&)>& get)
    {
        T value{};
        backend().updateAccountData([&](BackendPrivate::AccountData& account) { value = get(account); });
        return value;
    }
    LimitPeriod cachedPeriod(const std::string& id)
    {
        return read<LimitPeriod>([&](const BackendPrivate::AccountData& account) {
            return *account.limitPeriods.get<LimitPeriodIndex::ById>().find(id);
        });
    }
    BreakPolicy cachedPolicy()
    {
        return read<BreakPolicy>(
            [](const BackendPrivate::AccountData& account) { return account.breakPolicies.front(); });
    }

    testing_support::ScopedEnv zone{"TZ", "EST5"};
    std::optional<backend_testing::FixedClock> clock;
};

ActivityData block(const ptime& start, uint16_t tracked, uint32_t breakId = 0, bool paid = false)
{
    Activity::Reading reading;
    reading.tracked = tracked;
    return breakId == 0 ? ActivityData(5, 0, start, reading) : ActivityData(5, 0, breakId, paid, start, start, reading);
}

TEST_F(BackendLimitsTest, BlocksMoveTheProjectPolicyAndPeriodFigures)
{
    struct Step {
        ActivityData data;
        OperationStatus status;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        long total, server, cached, used, serverUsed, policyTotal;
        bool refused; // "Couldn't apply activity to a project." logged
    };
    const auto R = OperationStatus::Recorded;
    const auto A = OperationStatus::Accepted;
    const auto X = OperationStatus::Rejected;
    const Case cases[] = {
        {"recorded, then accepted", {{block(kToday, 600), R}, {block(kToday, 600), A}}, 600, 600, 600, 600, 600, 0,
         false},
        {"a rejection equal to the total empties it", {{block(kToday, 600), R}, {block(kToday, 600), X}}, 0, 0, 0, 0, 0,
         0, false},
        {"a rejection larger than the total leaves it", {{block(kToday, 300), R}, {block(kToday, 600), X}}, 300, 0, 300,
         0, 0, 0, true},
        {"yesterday's block moves only the period", {{block(kYesterday, 600), R}}, 0, 0, 0, 600, 0, 0, false},
        {"an unpaid break touches nothing", {{block(kToday, 600, 8, false), R}}, 0, 0, 0, 0, 0, 0, false},
        // The block's project takes the time, so the stored total counts it once.
        {"a paid break counts for its project and its policy", {{block(kToday, 600, 8, true), R}}, 600, 0, 600, 600, 0,
         600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend().updateAccountData([](BackendPrivate::AccountData& account) { account = BackendPrivate::AccountData(); });
        backend().refreshLimits(); // the stored total back to zero
        cacheAccount();
        log.clear();
        for (const Step& step : c.steps) backend().ApplyActivity(step.data, step.status);

        const Project p = backend().GetProject(5);
        EXPECT_EQ(p.total_tracked, seconds(c.total));
        EXPECT_EQ(p.server_tracked, seconds(c.server));
        EXPECT_EQ(backend().GetTotalTime(), seconds(c.cached));
        EXPECT_EQ(cachedPeriod("p").used, seconds(c.used));
        EXPECT_EQ(cachedPeriod("p").server_used, seconds(c.serverUsed));
        EXPECT_EQ(cachedPeriod("zero").used, seconds(0)) << "a period that allows nothing is never touched";
        EXPECT_EQ(cachedPolicy().totalBreakTime(), seconds(c.policyTotal));
        EXPECT_EQ(log.countContaining("Couldn't apply activity to a project.") > 0, c.refused);
        if (c.server != 0) {
            // Server figures are saved as they rise.
            ProjectMap projects;
            LimitGroupMap groups;
            LimitPeriodMap periods;
            ASSERT_TRUE(host->storage().LoadProjects(projects));
            ASSERT_TRUE(host->storage().LoadLimits(groups, periods));
            EXPECT_EQ(projects.get<ProjectIndex::ById>().find(5)->server_tracked, seconds(c.server));
            EXPECT_EQ(periods.get<LimitPeriodIndex::ById>().find("p")->server_used, seconds(c.serverUsed));
        }
    }
}

TEST_F(BackendLimitsTest, LimitInfoOfAProjectInTheSlotOfATime)
{
    // The slot of 14:03 is 14:00-14:10.
    backend().updateAccountData([](BackendPrivate::AccountData& account) {
        account.limitGroups.insert(group("daily", LimitGroup::Daily, false, true));
        account.limitGroups.insert(group("weekly", LimitGroup::Weekly, false, true));
        account.limitGroups.insert(group("window", LimitGroup::Daily, true, false));
        account.limitPeriods.insert(period("d1", "daily", at("05:00:00"), at("05:00:00") + hours(24), hours(8)));
        account.limitPeriods.insert(period("d2", "daily", at("05:00:00") + hours(24), at("05:00:00") + hours(48), hours(8)));
        account.limitPeriods.insert(period("w1", "weekly", at("00:00:00") - hours(72), at("00:00:00") + hours(96), hours(40)));
        // Two windows over the slot, two later today.
        account.limitPeriods.insert(period("a", "window", at("13:00:00"), at("14:05:00"), hours(0)));
        account.limitPeriods.insert(period("b", "window", at("14:02:00"), at("16:00:00"), hours(0)));
        account.limitPeriods.insert(period("late", "window", at("21:00:00"), at("22:00:00"), hours(0)));
        account.limitPeriods.insert(period("next", "window", at("18:00:00"), at("20:00:00"), hours(0)));
        BackendPrivate::assignLimitPeriodOrganizations(account.limitGroups, account.limitPeriods);
    });

    const LimitInfo none = backend().GetLimitInfo(project(6, 0), at("14:03:00"));
    EXPECT_FALSE(none.hasLimit());
    EXPECT_EQ(none.kind, 0);
    EXPECT_TRUE(none.nextWindowStart.is_not_a_date_time());

    const LimitInfo info = backend().GetLimitInfo(project(5, 3), at("14:03:00"));
    EXPECT_EQ(info.dailyPeriod.period_id, "d1");
    EXPECT_EQ(info.weeklyPeriod.period_id, "w1");
    EXPECT_EQ(info.kind, 1);
    EXPECT_EQ(info.windowPeriod.start_time, at("13:00:00")) << "the window spans both overlapping periods";
    EXPECT_EQ(info.windowPeriod.stop_time, at("16:00:00"));
    EXPECT_EQ(info.nextWindowStart, at("18:00:00")) << "the earliest window to come";
    EXPECT_EQ(info.nextLimitStart, at("05:00:00") + hours(24));
}

TEST_F(BackendLimitsTest, TotalsAreRebuiltFromServerFiguresAndPendingBlocks)
{
    cacheAccount();
    backend().updateAccountData([](BackendPrivate::AccountData& account) {
        auto& byId = account.projects.get<ProjectIndex::ById>();
        byId.modify(byId.find(5), [](Project& p) {
            p.server_tracked = seconds(1000);
            p.total_tracked = seconds(99999);
        });
        account.limitPeriods.modify(account.limitPeriods.get<LimitPeriodIndex::ById>().find("p"),
                                    [](LimitPeriod& p) { p.server_used = seconds(2000); });
        account.breakPolicies.front().setServerBreakTime(seconds(50));
    });
    Storage& storage = host->storage();
    storage.Add(block(kToday, 300));
    storage.Add(block(kYesterday, 200)); // not today, but inside the period
    Activity::Reading reading;
    reading.tracked = 100;
    storage.Add(ActivityData(80, 0, 8, true, kToday, kToday, reading)); // the policy's break project

    backend().refreshLimits();

    EXPECT_EQ(backend().GetProject(5).total_tracked, seconds(1300));
    EXPECT_EQ(cachedPolicy().totalBreakTime(), seconds(150));
    EXPECT_EQ(backend().GetTotalTime(), seconds(1450)) << "projects plus the policy without a project";
    EXPECT_EQ(cachedPeriod("p").used, seconds(2000 + 300 + 200 + 100));
    EXPECT_EQ(cachedPeriod("zero").used, seconds(0));
}

} // namespace
