#include "model/Organization.h"

#include "model/Project.h"
#include "model/EnumSetSerialization.h"
#include "model/RecordXmlReader.h"
#include "model/serialization/RecordSerialization.h"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

using boost::serialization::make_nvp;

namespace Kestrion {

// "permissions" is stored before "features" although the record declares features first.
template <class Archive>
void OrganizationMetadata::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<OrganizationMetadata>(ar, version);
    ar& make_nvp("screen_frequency", screen_frequency);
    ar& make_nvp("idle_timeout", idle_timeout);
    ar& make_nvp("screen_blur", screen_blur);
    ar& make_nvp("app_tracking", app_tracking);
    ar& make_nvp("keep_idle", keep_idle);
    ar& make_nvp("location_tracking", location_tracking);
    ar& make_nvp("clients_allowed", clients_allowed);
    ar& make_nvp("locked_until", locked_until);
    ar& make_nvp("permissions", permissions);
    if (version >= 1) {
        ar& make_nvp("features", features);
    }
    if (version >= 2) {
        ar& make_nvp("work_session_gap", work_session_gap);
    }
    if (version >= 3) {
        ar& make_nvp("time_zone", time_zone);
        ar& make_nvp("start_week_on", start_week_on);
        ar& make_nvp("color", color);
        ar& make_nvp("logo", logo);
    }
}

template <class Archive>
void Organization::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<Organization>(ar, version);
    ar& make_nvp("organization_id", organization_id);
    ar& make_nvp("name", name);
    ar& make_nvp("metadata", metadata);
}

void Organization::applyTo(Project& project) const
{
    ProjectMetadata& target = project.metadata;
    target.categories.assign(1, name);
    project.updateDisplayName();
    target.screen_frequency = metadata.screen_frequency;
    if (!target.overriden_fields.contains(ProjectMetadata::idle_timeout_override)) {
        target.idle_timeout = metadata.idle_timeout;
    }
    target.screen_blur = metadata.screen_blur;
    target.app_tracking = metadata.app_tracking;
    target.keep_idle = metadata.keep_idle;
    target.location_tracking = metadata.location_tracking;
    target.clients_allowed = metadata.clients_allowed;
    target.locked_until = metadata.locked_until;
    target.supports_breaks = metadata.supports_breaks;
}

KESTRION_SERIALIZE_XML(OrganizationMetadata)
KESTRION_SERIALIZE_XML(Organization)

} // namespace Kestrion
