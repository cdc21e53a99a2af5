// Starts, toggles and stops of tracking through the running backend from four threads at once, in rounds, for
// both loops.
#include "BackendHost.h"

#include "backend/AccountData.h"
#include "backend/BackendPrivate.h"
#include "common/Watchdog.h"
#include "core/Notifications.h"
#include "model/Organization.h"
#include "model/Project.h"

#include <gtest/gtest.h>

#include <barrier>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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

    std::mutex mutex;
    int open = 0, starts = 0, stops = 0, overlaps = 0, unmatched = 0;
    auto unsubscribe = TrackingStateChanged.subscribe(
        [&](bool tracking, const Project&, const Task&, const LimitInfo&, const BreakInfo&, NotificationSource) {
            std::lock_guard lock(mutex);
            if (tracking) {
                ++starts;
                if (++open > 1) ++overlaps;
            } else {
                ++stops;
                if (--open < 0) ++unmatched, open = 0;
            }
        });
    {
        std::lock_guard lock(mutex);
        open = starts = stops = overlaps = unmatched = 0; // the notification replays its last value
    }

    const std::vector<std::function<void()>> operations = {
        [&] { backend().StartTrackingProject(7); },
        [&] { backend().StartTrackingProject(8); },
        [&] { backend().ToggleTracking(); },
        [&] { backend().StopTracking(); },
    };
    constexpr int rounds = 100;
    {
        testing_support::Watchdog watchdog("the backend's concurrent starts and stops", std::chrono::seconds(240));
        std::barrier sync(static_cast<std::ptrdiff_t>(operations.size()));
        std::vector<std::thread> threads;
        for (const auto& operation : operations)
            threads.emplace_back([&sync, &operation] {
                for (int round = 0; round < rounds; ++round) {
                    sync.arrive_and_wait();
                    operation();
                }
            });
        for (std::thread& thread : threads) thread.join();
        EXPECT_TRUE(backend().StopTracking());
    }
    EXPECT_FALSE(backend().IsTracking());
    unsubscribe();
    std::lock_guard lock(mutex);
    EXPECT_GT(starts, 0);
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(unmatched, 0);
    EXPECT_EQ(starts, stops);
    EXPECT_EQ(open, 0);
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
