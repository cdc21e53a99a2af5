#include "model/Rules.h"

#include "model/EnumSetSerialization.h"
#include "model/RecordXmlReader.h"
#include "model/serialization/RecordSerialization.h"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

using boost::serialization::make_nvp;

namespace Kestrion {

namespace {

// Every rule record begins with an element naming its kind. It is written as given and read and dropped:
// the kind follows from where the record stands.
template <class Archive>
void serializeKind(Archive& ar, const char* kind)
{
    std::string text = kind;
    ar& make_nvp("type", text);
}

} // namespace

template <class Archive>
void PassiveTrackingRule::Shift::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<PassiveTrackingRule::Shift>(ar, version);
    ar& make_nvp("start_time", start_time);
    ar& make_nvp("stop_time", stop_time);
}

template <class Archive>
void PassiveTrackingRule::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<PassiveTrackingRule>(ar, version);
    serializeKind(ar, "passive_tracking");
    ar& make_nvp("org_id", org_id);
    ar& make_nvp("type", type);
    ar& make_nvp("site_ids", site_ids);
    if (version >= 1) {
        ar& make_nvp("shifts", shifts);
    }
}

template <class Archive>
void ProjectAssociationRule::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<ProjectAssociationRule>(ar, version);
    serializeKind(ar, "sites_projects");
    ar& make_nvp("project_ids", project_ids);
    ar& make_nvp("site_ids", site_ids);
    ar& make_nvp("restrict_start", restrict_start);
    if (version >= 1) {
        ar& make_nvp("organization_id", organization_id);
    }
}

template <class Archive>
void SiteRule::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<SiteRule>(ar, version);
    serializeKind(ar, "site");
    ar& make_nvp("site_id", site_id);
    ar& make_nvp("enter_action", enter_action);
    ar& make_nvp("exit_action", exit_action);
    ar& make_nvp("start_project_id", start_project_id);
    ar& make_nvp("start_task_id", start_task_id);
    if (version >= 1) {
        ar& make_nvp("organization_id", organization_id);
    }
}

template <class Archive>
void AutomaticTrackingBaseRule::serializeBase(Archive& ar, const unsigned int version, const char* kind)
{
    serializeKind(ar, kind);
    ar& make_nvp("organization_id", organization_id);
    ar& make_nvp("id", id);
    ar& make_nvp("name", name);
    ar& make_nvp("start_project_id", start_project_id);
    ar& make_nvp("start_task_id", start_task_id);
    ar& make_nvp("wait_until_active", wait_until_active);
    if (version >= 1) {
        ar& make_nvp("fallback_project_id", fallback_project_id);
    }
}

template <class Archive>
void AutomaticTrackingShiftRule::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<AutomaticTrackingShiftRule>(ar, version);
    serializeBase(ar, version, "automatic_tracking_shifts");
}

template <class Archive>
void AutomaticTrackingActivityRule::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<AutomaticTrackingActivityRule>(ar, version);
    serializeBase(ar, version, "automatic_tracking_always");
}

template <class Archive>
void AutomaticTrackingFixedPeriod::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<AutomaticTrackingFixedPeriod>(ar, version);
    ar& make_nvp("days_of_week", days_of_week);
    ar& make_nvp("start_time", start_time);
    ar& make_nvp("stop_time", stop_time);
}

template <class Archive>
void AutomaticTrackingDaysRule::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<AutomaticTrackingDaysRule>(ar, version);
    serializeBase(ar, version, "automatic_tracking_days");
    ar& make_nvp("times", times);
}

template <class Archive>
void Rules::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<Rules>(ar, version);
    ar& make_nvp("passive_tracking_rules", passive_tracking_rules);
    if (version >= 1) {
        ar& make_nvp("project_rules", project_rules);
    }
    if (version >= 2) {
        ar& make_nvp("site_rules", site_rules);
    }
    if (version >= 3) {
        ar& make_nvp("automatic_tracking_shift_rule", automatic_tracking_shift_rule);
        ar& make_nvp("automatic_tracking_days_rule", automatic_tracking_days_rule);
    }
    if (version >= 4) {
        ar& make_nvp("automatic_tracking_activity_rule", automatic_tracking_activity_rule);
    }
}

KESTRION_SERIALIZE_XML(PassiveTrackingRule::Shift)
KESTRION_SERIALIZE_XML(PassiveTrackingRule)
KESTRION_SERIALIZE_XML(ProjectAssociationRule)
KESTRION_SERIALIZE_XML(SiteRule)
KESTRION_SERIALIZE_XML(AutomaticTrackingShiftRule)
KESTRION_SERIALIZE_XML(AutomaticTrackingActivityRule)
KESTRION_SERIALIZE_XML(AutomaticTrackingFixedPeriod)
KESTRION_SERIALIZE_XML(AutomaticTrackingDaysRule)
KESTRION_SERIALIZE_XML(Rules)

} // namespace Kestrion
