// Scheduling, record intake, device id, feature reports and attribution of the running backend.
#include "BackendHost.h"

#include "backend/BackendPrivate.h"
#include "core/Log.h"
#include "model/ActivityData.h"
#include "model/LocationData.h"
#include "model/LocationFeatureState.h"
#include "model/ScreenData.h"
#include "model/TrackedActivity.h"
#include "model/TrackingFeatureState.h"
#include "providers/UserMotionProvider.h"
#include "settings/Preferences.h"
#include "storage/Storage.h"
#include "tracker/LocationProvider.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Kestrion;
using backend_testing::BackendHost;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

namespace {

class BackendIntakeTest : public backend_testing::RunningBackendTest {
protected:
    Storage& storage() { return host->storage(); }
};

TrackedActivity block(uint32_t breakId, bool withApplications, bool withUrls)
{
    TrackedActivity b;
    b.project = 7;
    b.task = 9;
    b.start = time_from_string("2026-03-02 10:00:00");
    b.reading.tracked = 600;
    b.reading.keyboard = 12;
    if (breakId != 0) {
        b.break_id = breakId;
        b.break_paid = true;
        b.break_start = time_from_string("2026-03-02 09:55:00");
    }
    if (withApplications) {
        Activity::Application app;
        app.id = "editor";
        app.tracked = 300;
        b.applications.push_back(app);
    }
    if (withUrls) {
        Activity::Url url;
        url.url = "https://example.org/";
        url.tracked = 100;
        b.urls.push_back(url);
    }
    return b;
}

TEST_F(BackendIntakeTest, ABlockBecomesItsRecords)
{
    struct Case {
        uint32_t breakId;
        bool applications;
        bool urls;
    } cases[] = {{0, false, false}, {4, true, true}, {0, true, false}, {0, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "break " << c.breakId << " apps " << c.applications << " urls " << c.urls);
        storage().pending<ActivityData>().clear();
        storage().pending<ApplicationData>().clear();
        storage().pending<UrlData>().clear();
        backend().RecordActivity(block(c.breakId, c.applications, c.urls));

        ASSERT_EQ(storage().pending<ActivityData>().size(), 1u);
        const ActivityData& data = storage().pending<ActivityData>().front();
        EXPECT_EQ(data.project_id, 7u);
        EXPECT_EQ(data.task_id, 9u);
        EXPECT_EQ(data.reading.keyboard, 12);
        EXPECT_EQ(data.break_id, c.breakId);
        EXPECT_EQ(data.break_paid, c.breakId != 0);
        EXPECT_EQ(data.break_start.is_not_a_date_time(), c.breakId == 0);
        EXPECT_EQ(storage().pending<ApplicationData>().size(), c.applications ? 1u : 0u);
        EXPECT_EQ(storage().pending<UrlData>().size(), c.urls ? 1u : 0u);
    }
}

TEST_F(BackendIntakeTest, LocationsWakeTheUploaderAndScreenshotsDoNot)
{
    ScreenData screen;
    screen.project_id = 7;
    backend().AddScreenData(screen);
    EXPECT_EQ(storage().pending<ScreenData>().size(), 1u);

    EXPECT_TRUE(backend().AddLocationData(LocationData())) << "records are pending";
    EXPECT_EQ(storage().pending<LocationData>().size(), 1u);
    EXPECT_EQ(backend().GetPendingCount(), 2u);
}

TEST_F(BackendIntakeTest, WorkRunsByNameAndLoginWorkNeedsASignedInUser)
{
    std::atomic<bool> done{false};
    std::string threadName;
    auto work = backend().ScheduleNow(
        [&] {
            threadName = Log::CurrentThreadName();
            done = true;
        },
        "Probe");
    ASSERT_TRUE(work.valid());
    work.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(threadName, "work[Probe]");

    ASSERT_FALSE(backend().IsLoggedIn());
    EXPECT_FALSE(backend().ScheduleLoginWorkNow([] {}, "Refresh").valid());
}

TEST_F(BackendIntakeTest, TheDeviceIdIsMadeOnceAndKeptAcrossRestarts)
{
    // Start-up has asked for it already.
    const std::string id = backend().GetDeviceId();
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(backend().GetDeviceId(), id);
    EXPECT_NE(testing_support::readFile(data() / "settings.json").find(id), std::string::npos);
    host.reset();
    host = std::make_unique<BackendHost>(data());
    host->start();
    EXPECT_EQ(backend().GetDeviceId(), id);
}

TEST_F(BackendIntakeTest, FeatureReportsQueueFiveTrackingStatesEachTime)
{
    Preferences::ConsentScreenshots.Set(true);
    backend().queueFeatureStates();
    backend().queueFeatureStates();
    // Without the server's "device_settings" feature no location report is queued.
    EXPECT_TRUE(storage().pending<LocationFeatureState>().empty());
    const auto& states = storage().pending<TrackingFeatureState>();
    ASSERT_EQ(states.size(), 10u);
    const int expectedBits[] = {2, 4, 8, 16, 64};
    auto it = states.begin();
    for (int round = 0; round < 2; ++round) {
        for (int bit : expectedBits) {
            SCOPED_TRACE(bit);
            EXPECT_EQ(static_cast<int>(it->feature), bit);
            EXPECT_EQ(it->consent_granted, bit == 4);
            EXPECT_EQ(it->enabled, bit == 4 && it->permission_granted);
            EXPECT_FALSE(it->recorded_at.is_not_a_date_time());
            ++it;
        }
    }
}

// A location source that reports permission changes (or not), with all its permissions granted.
class PermissionReportingLocation : public LocationProvider {
public:
    explicit PermissionReportingLocation(bool reportsChanges) : LocationProvider(reportsChanges ? FeatureBit2 : NoFeatures)
    {}
    LocationPermissions getPermissions() override
    {
        LocationPermissions all;
        all.services_enabled = all.permissions_enabled = all.precise_enabled = all.accuracy_enabled = true;
        return all;
    }
};

// A motion source that is there (or not) and whose permission the test sets.
class PermissionReportingMotion : public UserMotionProvider {
public:
    explicit PermissionReportingMotion(bool available) : available_(available) {}
    bool isAvailable() override { return available_; }
    bool hasPermission() override { return permitted; }
    bool enableMonitoring() override { return true; }
    std::atomic<bool> permitted{false};

private:
    bool available_;
};

// The sign-in connects the providers' permission signals when they report changes at all; each change queues
// the five tracking feature reports again; the sign-out disconnects them.
class BackendPermissionSignalsTest : public backend_testing::BackendTest {};

TEST_F(BackendPermissionSignalsTest, PermissionChangesOfTheProvidersQueueFeatureReportsWhileSignedIn)
{
    struct Case {
        bool locationReports;
        bool motionAvailable;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        SCOPED_TRACE(std::to_string(c.locationReports) + std::to_string(c.motionAvailable));
        // The process-wide stubs that earlier backends left give way to this test's providers.
        delete &LocationProvider::Instance();
        delete &UserMotionProvider::Instance();
        PermissionReportingLocation location(c.locationReports);
        PermissionReportingMotion motion(c.motionAvailable);
        {
            BackendHost host(data());
            host.start();
            BackendPrivate& backend = host.backend();
            host.signInAs(77);
            backend.Initialize(); // the signed-in part of every sign-in
            Storage& storage = host.storage();
            const auto queued = [&] { return storage.pending<TrackingFeatureState>().size(); };
            const std::size_t afterSignIn = queued();
            EXPECT_GE(afterSignIn, 5u);

            location.onPermissions.emit(LocationPermissions());
            EXPECT_EQ(queued(), afterSignIn + (c.locationReports ? 5u : 0u));
            motion.permitted = true;
            motion.signalPermissionChanged(true);
            const std::size_t afterChanges = afterSignIn + (c.locationReports ? 5u : 0u) + (c.motionAvailable ? 5u : 0u);
            EXPECT_EQ(queued(), afterChanges);

            backend.Logout(true);
            location.onPermissions.emit(LocationPermissions());
            motion.signalPermissionChanged(false);
            EXPECT_EQ(queued(), afterChanges) << "disconnected at sign-out";
            host.shutdown();
        }
    }
}

TEST_F(BackendIntakeTest, AttributionIsWrittenAndReadWhole)
{
    EXPECT_FALSE(backend().HasAttribution());
    EXPECT_TRUE(backend().LoadAttribution().empty());
    boost::property_tree::ptree tree;
    tree.put("campaign", "spring");
    tree.put("source.name", "newsletter");
    backend().SaveAttribution(tree);
    EXPECT_TRUE(backend().HasAttribution());
    EXPECT_EQ(backend().LoadAttribution(), tree);

    testing_support::writeFile(data() / "attribution.json", "{ not json");
    EXPECT_TRUE(backend().LoadAttribution().empty()) << "a damaged file reads as empty";
}

} // namespace
