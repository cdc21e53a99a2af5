// Starts, toggles and stops of tracking through the running backend from four threads at once, in rounds, for
// both loops.
#include "BackendHost.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "common/TrackingRounds.h"
#include "common/Watchdog.h"
#include "core/Clock.h"
#include "model/ActivityData.h"
#include "model/Organization.h"
#include "model/Project.h"
#include "storage/Storage.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <string>
#include <vector>

using namespace Kestrion;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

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
    // Whole seconds around the rounds: blocks start and end on whole seconds.
    const ptime began = Clock::NowSeconds();
    {
        testing_support::Watchdog watchdog("the backend's concurrent starts and stops", std::chrono::seconds(240));
        testing_support::runInRounds(operations, rounds);
        EXPECT_TRUE(backend().StopTracking());
    }
    const ptime ended = Clock::NowSeconds() + seconds(1);
    EXPECT_FALSE(backend().IsTracking());
    announced.stop();
    announced.expectOneAtATime();
    // No loop keeps running after the last stop.
    EXPECT_TRUE(backend_testing::eventually([] { return backend_testing::threadNames().find("work[Tracking]") ==
                                                       std::string::npos; },
                                            std::chrono::seconds(5)))
        << backend_testing::threadNames();

    // The time recorded fits in the time the rounds took, each second once. Every block is still queued: none
    // went to the server.
    for (const testing_service::RecordedRequest& request : host->service().requests())
        EXPECT_NE(request.path, "/api/v1/activities");
    std::list<ActivityData> blocks = host->storage().PendingActivities();
    blocks.sort([](const ActivityData& a, const ActivityData& b) { return a.start < b.start; });
    time_duration total;
    ptime previousEnd = began;
    for (const ActivityData& block : blocks) {
        const ptime end = block.start + seconds(block.reading.tracked);
        SCOPED_TRACE(testing::Message() << "block " << boost::posix_time::to_simple_string(block.start) << " + "
                                        << block.reading.tracked << " s");
        EXPECT_GE(block.start, previousEnd) << "overlaps the block before";
        EXPECT_LE(end, ended);
        previousEnd = std::max(previousEnd, end);
        total += seconds(block.reading.tracked);
    }
    // The rounds may pass within a second or two: no block at all is then right too.
    EXPECT_LE(total, ended - began) << blocks.size() << " blocks";
}

INSTANTIATE_TEST_SUITE_P(BothLoops, BackendTrackingConcurrencyTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "LegacyLoop" : "Session");
                         });

} // namespace
