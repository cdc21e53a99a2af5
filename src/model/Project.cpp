#include "model/Project.h"

#include "model/EnumSetSerialization.h"
#include "model/RecordXmlReader.h"
#include "model/serialization/RecordSerialization.h"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/property_tree/ptree.hpp>

using boost::serialization::make_nvp;

namespace Kestrion {

template <class Archive>
void IntegrationData::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<IntegrationData>(ar, version);
    ar& make_nvp("name", name);
    ar& make_nvp("site", site);
    ar& make_nvp("account_id", account_id);
    ar& make_nvp("remote_id", remote_id);
    ar& make_nvp("remote_alt_id", remote_alt_id);
}

// Versions 0 to 9 hold the integration as one text (its name) and the organisation as "budget_group_id".
template <class Archive>
void ProjectMetadata::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<ProjectMetadata>(ar, version);
    ar& make_nvp("categories", categories);
    ar& make_nvp("screen_frequency", screen_frequency);
    ar& make_nvp("idle_timeout", idle_timeout);
    if (version >= 2) {
        ar& make_nvp("screen_blur", screen_blur);
    }
    if (version >= 3 && version <= 9) {
        ar& make_nvp("budget_group_id", organization_id);
    }
    if (version >= 4) {
        ar& make_nvp("app_tracking", app_tracking);
    }
    if (version >= 5) {
        ar& make_nvp("keep_idle", keep_idle);
    }
    if (version >= 6) {
        ar& make_nvp("location_tracking", location_tracking);
    }
    if (version >= 7) {
        ar& make_nvp("allow_project_tracking", allow_project_tracking);
    }
    if (version >= 8) {
        ar& make_nvp("clients_allowed", clients_allowed);
    }
    if (version >= 9) {
        ar& make_nvp("locked_until", locked_until);
    }
    if (version >= 10) {
        ar& make_nvp("organization_id", organization_id);
        ar& make_nvp("folders", folders);
        ar& make_nvp("integration", integration);
    } else {
        ar& make_nvp("integration", integration.name);
    }
    if (version >= 11) {
        ar& make_nvp("supports_breaks", supports_breaks);
    }
    if (version >= 12) {
        ar& make_nvp("type", type);
    }
    if (version >= 13) {
        ar& make_nvp("input_tracking", input_tracking);
    }
    if (version >= 14) {
        ar& make_nvp("color", color);
    }
    if (version >= 15) {
        ar& make_nvp("overriden_fields", overriden_fields);
    }
}

template <class Archive>
void Project::serialize(Archive& ar, const unsigned int version)
{
    refuseNewerVersion<Project>(ar, version);
    ar& make_nvp("id", id);
    ar& make_nvp("name", name);
    ar& make_nvp("last_activity", last_activity);
    ar& make_nvp("server_tracked", server_tracked);
    ar& make_nvp("total_tracked", total_tracked);
    if (version >= 1) {
        ar& make_nvp("metadata", metadata);
        if constexpr (Archive::is_loading::value) {
            updateDisplayName();
        }
    }
}

void ProjectMetadata::loadIdleTimeout(const boost::property_tree::ptree& item)
{
    const auto node = item.get_child_optional(boost::property_tree::ptree::path_type("settings.idle_timeout", '.'));
    if (!node) return;
    const std::string& text = node->data();
    if (text.empty() || text == "null") {
        overriden_fields.erase(idle_timeout_override);
        return;
    }
    idle_timeout = node->get_value<uint32_t>();
    overriden_fields.insert(idle_timeout_override);
}

Project::Project(const std::vector<std::string>& path) : name()
{
    metadata.categories = path;
    updateDisplayName();
    name = folderName();
}

std::string Project::folderName() const
{
    return metadata.categories.empty() ? std::string("(None)") : metadata.categories.front();
}

void Project::updateDisplayName()
{
    displayName.clear();
    for (const std::string& category : metadata.categories) {
        displayName += category;
        displayName += '\n';
    }
    displayName += name;
}

KESTRION_SERIALIZE_XML(IntegrationData)
KESTRION_SERIALIZE_XML(ProjectMetadata)
KESTRION_SERIALIZE_XML(Project)

} // namespace Kestrion
