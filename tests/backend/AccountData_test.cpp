#include "backend/AccountData.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

using namespace Kestrion;
using AccountData = BackendPrivate::AccountData;

void fill(AccountData& data)
{
    data.user.user_id = 9;
    data.user.name = "Zoë";
    data.primaryDevice = true;
    data.confirmationToken = "token";
    data.userState = true;
    data.lastRefresh = boost::posix_time::time_from_string("2026-03-29 01:00:00");
    data.nextDelta = data.lastRefresh;
    data.refreshInterval = 60;
    data.recentProjects.add(11);
    Organization org;
    org.organization_id = 7;
    data.organizations.push_back(org);
    data.trackedTimes.insert({11, 60});
    data.limitTimes.insert({"p", 60});
    data.remoteTracking.project_id = 11;
    Project project;
    project.id = 11;
    data.projects.insert(project);
    data.projects.folderPlaceholders.push_back(project);
    LimitPeriod period;
    period.period_id = "p";
    data.limitPeriods.insert(period);
    LimitGroup group;
    group.group_id = "g";
    data.limitGroups.insert(group);
    Task task;
    task.id = 21;
    data.tasks.insert(task);
    data.sites.push_back(Site());
    data.rules.site_rules.push_back(SiteRule());
    data.rules.automatic_tracking_shift_rule.organization_id = 7;
    data.breakPolicies.push_back(BreakPolicy());
    data.shiftPeriods.insert(ShiftPeriod("s", 1, 7, {}, {}));
}

void expectFresh(const AccountData& data)
{
    EXPECT_EQ(data.user.user_id, 0u);
    EXPECT_EQ(data.user.name, "Not Logged In");
    EXPECT_FALSE(data.primaryDevice);
    EXPECT_EQ(data.confirmationToken, "");
    EXPECT_FALSE(data.userState);
    EXPECT_TRUE(data.lastRefresh.is_not_a_date_time());
    EXPECT_TRUE(data.nextDelta.is_not_a_date_time());
    EXPECT_EQ(data.refreshInterval, 300);
    EXPECT_TRUE(data.recentProjects.empty());
    EXPECT_TRUE(data.organizations.empty());
    EXPECT_TRUE(data.trackedTimes.empty());
    EXPECT_TRUE(data.limitTimes.empty());
    EXPECT_FALSE(data.remoteTracking.isTracking());
    EXPECT_TRUE(data.projects.empty());
    EXPECT_TRUE(data.projects.folderPlaceholders.empty());
    EXPECT_TRUE(data.limitPeriods.empty());
    EXPECT_TRUE(data.limitGroups.empty());
    EXPECT_TRUE(data.tasks.empty());
    EXPECT_TRUE(data.sites.empty());
    EXPECT_TRUE(data.rules.passive_tracking_rules.empty());
    EXPECT_TRUE(data.rules.project_rules.empty());
    EXPECT_TRUE(data.rules.site_rules.empty());
    EXPECT_EQ(data.rules.automatic_tracking_shift_rule.organization_id, 0u);
    EXPECT_TRUE(data.breakPolicies.empty());
    EXPECT_TRUE(data.shiftPeriods.empty());
}

TEST(AccountData, StartsEmptyWithTheNotLoggedInUser) { expectFresh(AccountData()); }

// Sign-out moves a fresh block over the account's one.
TEST(AccountData, MovingAFreshBlockInResetsEverything)
{
    AccountData data;
    fill(data);
    EXPECT_TRUE(data.remoteTracking.isTracking());
    data = AccountData();
    expectFresh(data);

    AccountData other;
    fill(other);
    AccountData copy = other;
    EXPECT_EQ(copy.projects.folderPlaceholders.size(), 1u);
    EXPECT_EQ(copy.tasks.count(21u), 1u);
}

} // namespace
