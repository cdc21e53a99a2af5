// The work breaks of the running backend: availability while tracking, the block bookkeeping and starting a
// break.
#include "BackendHost.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "core/Clock.h"
#include "model/ActivityData.h"
#include "model/BreakInfo.h"
#include "model/BreakPolicy.h"
#include "model/OperationStatus.h"
#include "model/Organization.h"
#include "model/Project.h"
#include "tracker/WorkBreakSession.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <vector>

using namespace Kestrion;
using boost::posix_time::minutes;
using boost::posix_time::ptime;

namespace {

using BackendBreaksTest = backend_testing::RunningBackendTest;

BreakPolicy policy(uint32_t id, int type, int perSessionMinutes)
{
    BreakPolicy p;
    p.break_id = id;
    p.organization_id = 3;
    p.break_project_id = 900 + id;
    p.name = "Break " + std::to_string(id);
    p.paid = true;
    p.duration = minutes(15);
    p.restriction.restriction_type = type;
    p.restriction.restriction_earn_req_per_session = minutes(perSessionMinutes);
    return p;
}

std::vector<uint32_t> ids(const BreakPolicies& policies)
{
    std::vector<uint32_t> list;
    for (const BreakPolicy& p : policies) list.push_back(p.break_id);
    return list;
}

TEST_F(BackendBreaksTest, ARestrictedBreakIsEarnedByRecordedWorkAndTakenOnce)
{
    backend_testing::consentToTracking();
    backend().updateAccountData([](BackendPrivate::AccountData& account) {
        account.user.user_id = 5;
        Organization organization;
        organization.organization_id = 3;
        organization.name = "Org";
        organization.metadata.work_session_gap = minutes(60);
        organization.metadata.features.insert("new_tracking_loop");
        account.organizations.push_back(organization);
        Project p;
        p.id = 7;
        p.name = "P7";
        p.metadata.organization_id = 3;
        account.projects.insert(p);
        account.breakPolicies.push_back(policy(11, 1, 120));
        account.breakPolicies.push_back(policy(12, 0, 0));
    });
    EXPECT_TRUE(backend().HasOrganizationFeature("new_tracking_loop"));
    EXPECT_FALSE(backend().HasOrganizationFeature("tracking_state"));
    EXPECT_TRUE(backend().GetWorkBreakState().empty()) << "not tracking";

    ASSERT_TRUE(backend().StartTrackingProject(7)) << testing_support::LogCapture::find("(");
    EXPECT_EQ(ids(backend().GetWorkBreakState()), (std::vector<uint32_t>{12}));
    const ptime due = backend().GetBreakAvailability(11);
    EXPECT_GT(due, Clock::NowSeconds() + minutes(110));
    EXPECT_FALSE(backend().StartBreak(11));
    EXPECT_TRUE(backend().IsTracking());
    EXPECT_EQ(backend().GetCurrentBreakInfo().break_id, 0u);

    ActivityData worked;
    worked.project_id = 7;
    worked.start = Clock::NowSeconds() - minutes(125);
    worked.reading.tracked = 120 * 60;
    backend().applyWorkBreakActivity(worked, OperationStatus::Recorded);
    EXPECT_EQ(backend().GetBreakAvailability(11), WorkBreakSession::AvailableNow);
    EXPECT_EQ(ids(backend().GetWorkBreakState()), (std::vector<uint32_t>{11, 12}));

    ASSERT_TRUE(backend().StartBreak(11));
    EXPECT_EQ(backend().GetCurrentBreakInfo().break_id, 11u);
    EXPECT_TRUE(backend().GetBreakAvailability(11).is_not_a_date_time()) << "once per work session";
    EXPECT_FALSE(backend().StartBreak(99)) << "an unknown policy starts nothing";
    EXPECT_EQ(backend().GetCurrentBreakInfo().break_id, 11u);
}

} // namespace
