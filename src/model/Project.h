// A project of the signed-in user's organisations, with its settings and its link to an outside system.
#pragma once
#include "model/EnumSet.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/serialization/version.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Kestrion {

// Link of a project to an outside system.
struct IntegrationData {
    std::string name;
    std::string site;
    std::string account_id;
    std::string remote_id;
    std::string remote_alt_id;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

struct ProjectMetadata {
    // Settings the project sets itself instead of taking its organisation's.
    enum overrides : int32_t {
        idle_timeout_override = 0,
    };

    std::vector<std::string> categories; // folder path, outermost first
    std::vector<std::string> folders; // as the server sends them
    uint32_t screen_frequency = 1;
    uint32_t idle_timeout = 300;
    IntegrationData integration;
    uint32_t screen_blur = 0;
    uint32_t organization_id = 0;
    int32_t app_tracking = 0;
    int32_t keep_idle = 0;
    bool location_tracking = false;
    bool allow_project_tracking = true;
    uint32_t clients_allowed = 0; // bit mask of client kinds; 0 restricts nothing
    boost::posix_time::ptime locked_until;
    bool supports_breaks = false;
    bool input_tracking = true;
    std::string type; // "project", "work_order", "work_break", ... as the server names it
    std::string color;
    stdxx::enum_set<overrides> overriden_fields;

    bool overridesIdleTimeout() const { return overriden_fields.contains(idle_timeout_override); }
    // The project feed's "settings.idle_timeout" of one item: absent leaves the timeout and its override mark
    // as they are; a number sets the timeout and the mark; null or an empty text clears the mark, so the
    // organization's timeout applies again. Other text throws the property tree's bad-data error, changing
    // nothing.
    void loadIdleTimeout(const boost::property_tree::ptree& item);

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

struct Project {
    Project() = default;
    // A folder placeholder for the category path.
    explicit Project(const std::vector<std::string>& path);

    uint32_t id = 0; // 0: the empty project
    std::string name = "(No Project)";
    std::string displayName; // in memory only: the categories, then the name, one per line
    boost::posix_time::ptime last_activity;
    boost::posix_time::time_duration server_tracked;
    boost::posix_time::time_duration total_tracked;
    ProjectMetadata metadata;

    bool empty() const { return id == 0; }
    uint32_t getId() const { return id; }
    // Rebuilds displayName from the metadata's categories and the name.
    void updateDisplayName();
    // The first category, or "(None)".
    std::string folderName() const;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

// Two records are the same project when their ids are equal.
inline bool operator==(const Project& a, const Project& b) { return a.id == b.id; }
inline bool operator!=(const Project& a, const Project& b) { return !(a == b); }

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::IntegrationData, 0)
BOOST_CLASS_VERSION(Kestrion::ProjectMetadata, 15)
BOOST_CLASS_VERSION(Kestrion::Project, 1)
