#include "providers/UserMotionProvider.h"

#include "common/LogCapture.h"
#include "core/Exception.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Kestrion::ActivityChange;
using Kestrion::UserMotionProvider;
using testing_support::LogCapture;

struct Receiver : sigslot::has_slots<sigslot::multi_threaded_local> {
    void onActivity(ActivityChange const& change) { changes.push_back(change); }
    void onPermission(bool granted) { permissions.push_back(granted); }
    std::vector<ActivityChange> changes;
    std::vector<bool> permissions;
};

// A platform with a motion source, to show what the signalling does there.
class MotionSource : public UserMotionProvider {
public:
    bool isAvailable() override { return true; }
    bool hasPermission() override { return permitted; }
    bool enableMonitoring() override { return true; }
    void disableMonitoring() override { ++disabled; }
    bool permitted = true;
    int disabled = 0;
};

// Frees the process's instance so that a motion source can register (the instance is heap-made).
void releaseInstance() { delete &UserMotionProvider::Instance(); }

TEST(UserMotionProviderTest, OnWindowsMonitoringCannotBeEnabled)
{
    LogCapture log{Log::TRACE};
    UserMotionProvider& provider = UserMotionProvider::Instance();
    EXPECT_EQ(&provider, &UserMotionProvider::Instance());
    EXPECT_FALSE(provider.isAvailable());
    EXPECT_FALSE(provider.hasPermission());

    EXPECT_FALSE(provider.monitorActivity(true));
    EXPECT_FALSE(provider.isMonitoring());
    EXPECT_EQ(1,
              LogCapture::count("(MOTION_SUPPORT) Cannot enable motion usage: motion is not supported on this "
                                "device"));
    LogCapture::clear();
    EXPECT_TRUE(provider.monitorActivity(false));
    EXPECT_TRUE(LogCapture::lines().empty());

    provider.setEnabled(true);
    EXPECT_TRUE(provider.isEnabled());
    provider.setEnabled(false);

    EXPECT_THROW(UserMotionProvider second, Exception::ReinitializationError);
}

TEST(UserMotionProviderTest, ActivityUpdatesCarryWhatChanged)
{
    LogCapture log{Log::TRACE};
    releaseInstance();
    MotionSource source;
    Receiver receiver;
    source.activityChanged.connect(&receiver, &Receiver::onActivity);

    source.updateActivity(0);
    source.updateActivity(2);
    EXPECT_TRUE(LogCapture::has("Motion activity signalled: UNKNOWN[no] WALKING[yes] "));
    source.updateActivity(2);
    EXPECT_TRUE(LogCapture::has("Motion activity signalled: "));
    ASSERT_EQ(3u, receiver.changes.size());
    EXPECT_TRUE(receiver.changes[1].walking.value);
    EXPECT_TRUE(receiver.changes[1].walking.changed);
    EXPECT_TRUE(receiver.changes[1].unknown.changed);
    EXPECT_FALSE(receiver.changes[1].unknown.value);
    EXPECT_FALSE(receiver.changes[2].walking.changed);

    source.updateActivity(0x11); // stationary and automotive
    EXPECT_TRUE(LogCapture::has("Motion activity signalled: STATIONARY[yes] WALKING[no] AUTOMOTIVE[yes] "));
}

TEST(UserMotionProviderTest, LosingPermissionStopsMonitoring)
{
    LogCapture log{Log::TRACE};
    releaseInstance();
    MotionSource source;
    Receiver receiver;
    source.permissionChanged.connect(&receiver, &Receiver::onPermission);
    ASSERT_TRUE(source.monitorActivity(true));
    EXPECT_TRUE(source.isMonitoring());

    source.signalPermissionChanged(false);
    EXPECT_EQ(1, source.disabled);
    EXPECT_FALSE(source.isMonitoring());
    EXPECT_TRUE(LogCapture::has("(MOTION_PERMISSION_DISABLED) Motion permission was disabled"));
    source.signalPermissionChanged(true);
    EXPECT_TRUE(LogCapture::has("(MOTION_PERMISSION_ENABLED) Motion permission was enabled"));
    EXPECT_EQ((std::vector<bool>{false, true}), receiver.permissions);

    source.permitted = false;
    EXPECT_FALSE(source.monitorActivity(true));
    EXPECT_EQ(1,
              LogCapture::count("(MOTION_PERMISSION) Cannot enable motion usage: motion permission is not "
                                "granted"));
}

} // namespace
