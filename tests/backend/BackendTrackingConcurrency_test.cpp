// Starts, toggles and stops of tracking through the running backend from four threads at once, in rounds, for
// both loops.
#include "BackendHost.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "common/TrackingRounds.h"
#include "common/Watchdog.h"
#include "model/Organization.h"
#include "model/Project.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace Kestrion;

namespace {

class BackendTrackingConcurrencyTest : public backend_testing::RunningBackendTest,
                                       public ::testing::WithParamInterface<bool> {};

TEST_P(BackendTrackingConcurrencyTest, FourThreadsStartToggleAndStopOneTrackingAtATime)
{
    const bool legacy = GetParam();
    backend_testing::consentToTracking();
    backend().updateAccountData([legacy](BackendPrivate::AccountData& account) {
        account.user.user_id = 5;
        Organization organization;
        organization.organization_id = 3;
        if (!legacy) organization.metadata.features.insert("new_tracking_loop");
        account.organizations.push_back(organization);
        for (uint32_t id : {7u, 8u}) {
            Project p;
            p.id = id;
            p.name = "P" + std::to_string(id);
            p.metadata.organization_id = 3;
            account.projects.insert(p);
        }
    });

    testing_support::TrackingAnnouncements announced;
    const std::vector<std::function<void(int)>> operations = {
        [&](int) { backend().StartTrackingProject(7); },
        [&](int) { backend().StartTrackingProject(8); },
        [&](int) { backend().ToggleTracking(); },
        [&](int) { backend().StopTracking(); },
    };
    constexpr int rounds = 100;
    {
        testing_support::Watchdog watchdog("the backend's concurrent starts and stops", std::chrono::seconds(240));
        testing_support::runInRounds(operations, rounds);
        EXPECT_TRUE(backend().StopTracking());
    }
    EXPECT_FALSE(backend().IsTracking());
    announced.stop();
    announced.expectOneAtATime();
    // No loop keeps running after the last stop.
    EXPECT_TRUE(backend_testing::eventually([] { return backend_testing::threadNames().find("work[Tracking]") ==
                                                       std::string::npos; },
                                            std::chrono::seconds(5)))
        << backend_testing::threadNames();
}

INSTANTIATE_TEST_SUITE_P(BothLoops, BackendTrackingConcurrencyTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LegacyLoop" : "Session");
                         });

} // namespace
