// An organisation of the signed-in user, with its settings.
#pragma once
#include "model/WeekDay.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/serialization/version.hpp>

#include <cstdint>
#include <set>
#include <string>

namespace Kestrion {

struct Project;

struct OrganizationMetadata {
    uint32_t screen_frequency = 1;
    uint32_t idle_timeout = 300;
    uint32_t screen_blur = 0;
    int32_t app_tracking = 0;
    int32_t keep_idle = 0;
    bool location_tracking = false;
    uint32_t clients_allowed = 0; // bit mask of client kinds; 0 restricts nothing
    boost::posix_time::ptime locked_until;
    bool supports_breaks = false; // in memory only; copied into each project
    std::set<std::string> features;
    std::set<std::string> permissions;
    boost::posix_time::time_duration work_session_gap;
    std::string time_zone;
    // Records stored before the field existed read as Monday, the first day of an ISO week.
    WeekDay start_week_on = Monday;
    std::string color;
    std::string logo;

    bool hasPermission(const std::string& permission) const { return permissions.count(permission) != 0; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

struct Organization {
    uint32_t organization_id = 0;
    std::string name = "(No Organizaiton)";
    OrganizationMetadata metadata;

    // Puts the project under this organisation's name and gives it the organisation's settings; the idle
    // timeout only when the project does not set its own.
    void applyTo(Project& project) const;
    bool hasPermission(const std::string& permission) const { return metadata.hasPermission(permission); }
    bool hasFeature(const std::string& name) const { return metadata.features.count(name) != 0; }

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::OrganizationMetadata, 3)
BOOST_CLASS_VERSION(Kestrion::Organization, 0)
