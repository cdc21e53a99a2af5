// The session feature bits of a tracking and the permission requests for a project's features.
#include "tracker/ActivityTracker.h"

#include "core/Notifications.h"
#include "platform/Platform.h"
#include "tracker/AutoStartStopStateType.h"
#include "tracker/SessionFeatures.h"
#include "tracker/TrackingBackend.h"

namespace Kestrion {

uint32_t ActivityTracker::sessionFeatureFlags() { return SessionFeatures::platformFlags(Platform::Instance()); }

uint32_t ActivityTracker::projectFeatureFlags(const Project& project)
{
    const AutoStartStopState automatic = TrackingBackend::Instance().GetAutoStartStopRule();
    const bool rule = automatic.hasRule() && automatic.organizationId() == project.metadata.organization_id;
    return SessionFeatures::requirementFlags(project.metadata, rule);
}

uint32_t ActivityTracker::projectFeatureFlagsById(unsigned int projectId)
{
    const Project project = TrackingBackend::Instance().GetProject(projectId);
    return project.empty() ? 0 : projectFeatureFlags(project);
}

void ActivityTracker::requestFeaturePermissions(const Project& project)
{
    const uint32_t mask = SessionFeatures::permissionMask(projectFeatureFlags(project), Platform::Instance());
    if (mask != 0) TrackedDataAnnounced.notify(mask);
}

uint32_t ActivityTracker::requiredFeatureMask(uint32_t flags) { return SessionFeatures::requiredFeatureMask(flags); }

core::tracker::AutomaticWindow ActivityTracker::automaticWindow(const Project& project,
                                                                const boost::posix_time::ptime& at)
{
    return automaticWindowAt(TrackingBackend::Instance().GetAutoStartStopRule(), project.metadata.organization_id, at);
}

} // namespace Kestrion
