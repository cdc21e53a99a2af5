// The account's rule set: passive tracking, project-site bindings, site actions and the three automatic
// tracking rules.
#pragma once
#include "model/EnumSet.h"
#include "model/WeekDay.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/serialization/version.hpp>

#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <vector>

namespace Kestrion {

struct PassiveTrackingRule {
    enum Type : int32_t {
        Unknown = -1,     // a rule type this program does not know
        Always = 0,       // active at all times
        WithinShifts = 1, // active within the rule's shifts
    };

    struct Shift {
        boost::posix_time::ptime start_time;
        boost::posix_time::ptime stop_time;

        template <class Archive>
        void serialize(Archive& ar, const unsigned int version);
    };

    uint32_t org_id = 0;
    Type type = Always;
    std::set<uint32_t> site_ids;
    std::list<Shift> shifts;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

// Binds projects to sites.
struct ProjectAssociationRule {
    uint32_t organization_id = 0;
    std::set<uint32_t> project_ids;
    std::set<uint32_t> site_ids;
    bool restrict_start = false; // tracking on these projects may start only at these sites

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

// What happens when the user enters or leaves a site.
struct SiteRule {
    enum Action : int32_t {
        None = 0,
        Track = 1,
        Notify = 2,
    };

    uint32_t organization_id = 0;
    uint32_t site_id = 0;
    Action enter_action = None;
    Action exit_action = None;
    uint32_t start_project_id = 0;
    uint32_t start_task_id = 0;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

// Common part of the automatic tracking rules. organization_id 0 stands for "no rule".
struct AutomaticTrackingBaseRule {
    AutomaticTrackingBaseRule() = default;
    AutomaticTrackingBaseRule(uint32_t organization_id, uint32_t id, std::string name, uint32_t start_project_id,
                              uint32_t start_task_id, bool wait_until_active)
        : organization_id(organization_id), id(id), name(std::move(name)), start_project_id(start_project_id),
          start_task_id(start_task_id), fallback_project_id(0), wait_until_active(wait_until_active) {}

    uint32_t organization_id = 0;
    uint32_t id = 0;
    std::string name;
    uint32_t start_project_id = 0;
    uint32_t start_task_id = 0;
    uint32_t fallback_project_id = 0;
    bool wait_until_active = false;

protected:
    // The base fields as the derived rule writes them, after the element "type" holding the rule's kind.
    template <class Archive>
    void serializeBase(Archive& ar, const unsigned int version, const char* kind);
};

struct AutomaticTrackingShiftRule : AutomaticTrackingBaseRule {
    using AutomaticTrackingBaseRule::AutomaticTrackingBaseRule;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

struct AutomaticTrackingActivityRule : AutomaticTrackingBaseRule {
    using AutomaticTrackingBaseRule::AutomaticTrackingBaseRule;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

// A weekly time window, as times of day on a set of days.
struct AutomaticTrackingFixedPeriod {
    stdxx::enum_set<WeekDay> days_of_week;
    boost::posix_time::time_duration start_time;
    boost::posix_time::time_duration stop_time;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

struct AutomaticTrackingDaysRule : AutomaticTrackingBaseRule {
    AutomaticTrackingDaysRule() = default;
    AutomaticTrackingDaysRule(uint32_t organization_id, uint32_t id, std::string name, uint32_t start_project_id,
                              uint32_t start_task_id, bool wait_until_active,
                              const std::vector<AutomaticTrackingFixedPeriod>& times)
        : AutomaticTrackingBaseRule(organization_id, id, std::move(name), start_project_id, start_task_id,
                                    wait_until_active),
          times(times) {}

    std::vector<AutomaticTrackingFixedPeriod> times;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

struct Rules {
    std::list<PassiveTrackingRule> passive_tracking_rules;
    std::list<ProjectAssociationRule> project_rules;
    std::list<SiteRule> site_rules;
    AutomaticTrackingShiftRule automatic_tracking_shift_rule;
    AutomaticTrackingDaysRule automatic_tracking_days_rule;
    AutomaticTrackingActivityRule automatic_tracking_activity_rule;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

} // namespace Kestrion

BOOST_CLASS_VERSION(Kestrion::Rules, 4)
BOOST_CLASS_VERSION(Kestrion::PassiveTrackingRule, 1)
BOOST_CLASS_VERSION(Kestrion::PassiveTrackingRule::Shift, 0)
BOOST_CLASS_VERSION(Kestrion::ProjectAssociationRule, 1)
BOOST_CLASS_VERSION(Kestrion::SiteRule, 1)
BOOST_CLASS_VERSION(Kestrion::AutomaticTrackingShiftRule, 1)
BOOST_CLASS_VERSION(Kestrion::AutomaticTrackingActivityRule, 1)
BOOST_CLASS_VERSION(Kestrion::AutomaticTrackingDaysRule, 1)
BOOST_CLASS_VERSION(Kestrion::AutomaticTrackingFixedPeriod, 0)
