// The 32-bit feature set of a tracking: what the platform observes, what the tracked project requires, and
// marks for idle, resumed and break time. The values travel to the server with every activity record.
#pragma once
#include <cstdint>

namespace Kestrion {
class Platform;
}

namespace Kestrion::SessionFeatures {

enum Bit : uint32_t {
    SupportsInput = 0x1,
    SupportsScreenshots = 0x2,
    SupportsApplications = 0x4,
    SupportsUrls = 0x8,
    SupportsLocation = 0x10,
    RequiresInput = 0x100,
    RequiresScreenshots = 0x200,
    RequiresApplications = 0x400,
    RequiresUrls = 0x800,
    RequiresLocation = 0x1000,
    AutomaticRule = 0x2000,
    ScreenshotsRestricted = 0x10000,
    AlwaysSet = 0x3000000,
    IdleTime = 0x10000000,
    ResumedTime = 0x20000000,
    BreakSession = 0x40000000,
};

// The requirement bits that a running session recomputes every tick.
constexpr uint32_t RequirementMask =
    RequiresInput | RequiresScreenshots | RequiresApplications | RequiresUrls | RequiresLocation | AutomaticRule;

// What the platform supports, the restriction of screenshots, and the two bits that are always set.
uint32_t platformFlags(Platform& platform);

// A project's requirement bits from its settings (input_tracking, screen_frequency, app_tracking,
// location_tracking); automaticRule: an automatic start/stop rule of the project's organisation is installed.
template <class Settings>
uint32_t requirementFlags(const Settings& settings, bool automaticRule)
{
    uint32_t flags = 0;
    if (settings.input_tracking) flags |= RequiresInput;
    if (settings.screen_frequency != 0) flags |= RequiresScreenshots;
    if (settings.app_tracking != 0) flags |= RequiresApplications;
    if (settings.app_tracking == 2) flags |= RequiresUrls;
    if (settings.location_tracking) flags |= RequiresLocation;
    if (automaticRule) flags |= AutomaticRule;
    return flags;
}

// The permissions to ask for: of the project's required features, those the platform supports, as
// 1 input, 2 screenshots, 4 applications, 8 URLs, 16 location, 32 automatic start and stop.
uint32_t permissionMask(uint32_t projectFlags, Platform& platform);

// The features both required and supported by the platform, as 1 input, 2 screenshots, 4 applications,
// 8 URLs, 16 location.
uint32_t requiredFeatureMask(uint32_t flags);

} // namespace Kestrion::SessionFeatures
