#include "tracker/SessionFeatures.h"

#include "FakePlatform.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace features = Kestrion::SessionFeatures;
using Kestrion::Platform;

namespace {

struct Settings {
    bool input_tracking = false;
    uint32_t screen_frequency = 0;
    int32_t app_tracking = 0;
    bool location_tracking = false;
};

TEST(SessionFeaturesTest, PlatformFlagsTable)
{
    struct Case {
        int supported, restricted;
        uint32_t flags;
    };
    const Case cases[] = {
        {0, 0, 0x3000000},
        // input, restricted screenshots, applications and URLs, no location
        {Platform::FEATURE_INPUT | Platform::FEATURE_SCREENSHOTS | Platform::FEATURE_APPLICATIONS |
             Platform::FEATURE_URLS,
         Platform::FEATURE_SCREENSHOTS, 0x1 | 0x2 | 0x4 | 0x8 | 0x10000 | 0x3000000},
        // restriction without support adds nothing; automatic start and stop adds nothing
        {Platform::FEATURE_LOCATION | Platform::FEATURE_AUTO_START_STOP, Platform::FEATURE_SCREENSHOTS,
         0x10 | 0x3000000},
        {Platform::FEATURE_SCREENSHOTS, 0, 0x2 | 0x3000000},
    };
    for (const Case& c : cases) {
        tracker_testing::FakePlatform platform;
        platform.supported = c.supported;
        platform.restricted = c.restricted;
        EXPECT_EQ(features::platformFlags(platform), c.flags) << c.supported << "/" << c.restricted;
    }
}

TEST(SessionFeaturesTest, RequirementFlagsTable)
{
    struct Case {
        Settings settings;
        bool rule;
        uint32_t flags;
    };
    const Case cases[] = {
        {{}, false, 0},
        {{true, 0, 0, false}, false, 0x100},
        {{false, 3, 0, false}, false, 0x200},
        {{false, 0, 1, false}, false, 0x400}, // applications without URLs
        {{false, 0, 2, false}, false, 0x400 | 0x800},
        {{false, 0, 0, true}, true, 0x1000 | 0x2000},
        {{true, 1, 2, true}, true, 0x3f00},
    };
    for (const Case& c : cases)
        EXPECT_EQ(features::requirementFlags(c.settings, c.rule), c.flags) << std::hex << c.flags;
}

TEST(SessionFeaturesTest, PermissionMaskKeepsWhatThePlatformSupports)
{
    tracker_testing::FakePlatform platform;
    platform.supported = Platform::FEATURE_SCREENSHOTS;
    EXPECT_EQ(features::permissionMask(0x200 | 0x1000, platform), 2u); // screenshots and location required
    EXPECT_EQ(features::permissionMask(0x100 | 0x400 | 0x800, platform), 0u);

    platform.supported = 0x7e;
    EXPECT_EQ(features::permissionMask(0x3f00, platform), 63u);
    EXPECT_EQ(features::permissionMask(0x1f | 0x3000000, platform), 0u); // platform bits are no requirement
}

TEST(SessionFeaturesTest, RequiredFeatureMaskNeedsBothBits)
{
    EXPECT_EQ(features::requiredFeatureMask(0), 0u);
    EXPECT_EQ(features::requiredFeatureMask(0x1f), 0u);
    EXPECT_EQ(features::requiredFeatureMask(0x1f00), 0u);
    EXPECT_EQ(features::requiredFeatureMask(0x1f1f), 0x1fu);
    EXPECT_EQ(features::requiredFeatureMask(0x101 | 0x800 | 0x4 | 0x1010), 0x1u | 0x10u);
    EXPECT_EQ(features::requiredFeatureMask(0x2020 | 0x3010000), 0u); // other bits ignored
}

} // namespace
