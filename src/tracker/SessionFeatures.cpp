#include "tracker/SessionFeatures.h"

#include "platform/Platform.h"

namespace Kestrion::SessionFeatures {

uint32_t platformFlags(Platform& platform)
{
    const int supported = platform.GetSupportedFeatures();
    uint32_t flags = AlwaysSet;
    if (supported & Platform::FEATURE_INPUT) flags |= SupportsInput;
    if (supported & Platform::FEATURE_APPLICATIONS) flags |= SupportsApplications;
    if (supported & Platform::FEATURE_URLS) flags |= SupportsUrls;
    if (supported & Platform::FEATURE_SCREENSHOTS) {
        flags |= SupportsScreenshots;
        if (platform.IsFeatureRestricted(Platform::FEATURE_SCREENSHOTS)) flags |= ScreenshotsRestricted;
    }
    if (supported & Platform::FEATURE_LOCATION) flags |= SupportsLocation;
    return flags;
}

uint32_t permissionMask(uint32_t projectFlags, Platform& platform)
{
    struct Pair {
        uint32_t required;
        int feature;
        uint32_t mask;
    };
    static constexpr Pair pairs[] = {
        {RequiresInput, Platform::FEATURE_INPUT, 1},
        {RequiresScreenshots, Platform::FEATURE_SCREENSHOTS, 2},
        {RequiresApplications, Platform::FEATURE_APPLICATIONS, 4},
        {RequiresUrls, Platform::FEATURE_URLS, 8},
        {RequiresLocation, Platform::FEATURE_LOCATION, 16},
        {AutomaticRule, Platform::FEATURE_AUTO_START_STOP, 32},
    };
    uint32_t mask = 0;
    for (const Pair& p : pairs) {
        if ((projectFlags & p.required) && platform.IsFeatureSupported(p.feature)) mask |= p.mask;
    }
    return mask;
}

uint32_t requiredFeatureMask(uint32_t flags)
{
    uint32_t mask = 0;
    for (uint32_t i = 0; i < 5; ++i) {
        const uint32_t supported = 1u << i;
        if ((flags & supported) && (flags & (supported << 8))) mask |= supported;
    }
    return mask;
}

} // namespace Kestrion::SessionFeatures
