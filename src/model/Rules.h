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
#include <utility>
#include <vector>

namespace Kestrion {

struct PassiveTrackingRule {
    enum Type : int32_t {
        Unknown = -1, // a rule type this program does not know
        Always = 0, // active at all times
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

    // Always: true. WithinShifts: t lies in a shift, both ends included. Any other type: false.
    bool isActive(const boost::posix_time::ptime& t) const;
    // The start of the first shift that holds t; not-a-date-time when none does.
    boost::posix_time::ptime currentShiftStart(const boost::posix_time::ptime& t) const;
    // The latest stop among the shifts that ended before t; not-a-date-time when none did.
    boost::posix_time::ptime lastShiftEnd(const boost::posix_time::ptime& t) const;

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

    bool operator==(const SiteRule&) const = default;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

// Common part of the automatic tracking rules. organization_id 0 stands for "no rule".
struct AutomaticTrackingBaseRule {
    AutomaticTrackingBaseRule() = default;
    AutomaticTrackingBaseRule(uint32_t organization_id, uint32_t id, std::string name, uint32_t start_project_id,
                              uint32_t start_task_id, bool wait_until_active)
        : organization_id(organization_id), id(id), name(std::move(name)), start_project_id(start_project_id),
          start_task_id(start_task_id), fallback_project_id(0), wait_until_active(wait_until_active)
    {}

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

// A weekly time window, as local times of day on a set of days.
struct AutomaticTrackingFixedPeriod {
    // A period as UTC start and stop; two not-a-date-time values for "no period".
    using Period = std::pair<boost::posix_time::ptime, boost::posix_time::ptime>;

    stdxx::enum_set<WeekDay> days_of_week;
    boost::posix_time::time_duration start_time;
    boost::posix_time::time_duration stop_time;

    // The period on a local date: from start_time to stop_time of that date, each converted to UTC on its own
    // (a daylight-saving change between them shows in the length). A stop of 00:00 is the following midnight;
    // a stop before the start (a night period) ends on the following day. No period on a day not in the set.
    Period periodOn(const boost::gregorian::date& date) const;
    // The periods of the seven days from the local date, in date order, at most max of them (0: no limit).
    std::vector<Period> periodsFrom(const boost::gregorian::date& date, std::size_t max) const;
    // The period that runs at t or the next one to start (a night period of the day before included), up to
    // the same day of next week; no period when none qualifies.
    Period periodAt(const boost::posix_time::ptime& t) const;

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
          times(times)
    {}

    std::vector<AutomaticTrackingFixedPeriod> times;

    template <class Archive>
    void serialize(Archive& ar, const unsigned int version);
};

// Wherever an organization is asked for, 0 stands for any organization. "First" is the first in list order.
struct Rules {
    std::list<PassiveTrackingRule> passive_tracking_rules;
    std::list<ProjectAssociationRule> project_rules;
    std::list<SiteRule> site_rules;
    AutomaticTrackingShiftRule automatic_tracking_shift_rule;
    AutomaticTrackingDaysRule automatic_tracking_days_rule;
    AutomaticTrackingActivityRule automatic_tracking_activity_rule;

    // Empties the lists and resets the automatic rules.
    void clear();
    void addPassiveTrackingRule(const PassiveTrackingRule& rule) { passive_tracking_rules.push_back(rule); }
    void addProjectRule(const ProjectAssociationRule& rule) { project_rules.push_back(rule); }
    void addSiteRule(const SiteRule& rule) { site_rules.push_back(rule); }
    void setPassiveTrackingRules(const std::list<PassiveTrackingRule>& rules) { passive_tracking_rules = rules; }
    void setProjectRules(const std::list<ProjectAssociationRule>& rules) { project_rules = rules; }
    void setSiteRules(const std::list<SiteRule>& rules) { site_rules = rules; }
    const std::list<PassiveTrackingRule>& passiveTrackingRules() const { return passive_tracking_rules; }
    const std::list<ProjectAssociationRule>& projectRules() const { return project_rules; }
    const std::list<SiteRule>& siteRules() const { return site_rules; }

    void setShiftRule(const AutomaticTrackingShiftRule& rule) { automatic_tracking_shift_rule = rule; }
    void setDaysRule(const AutomaticTrackingDaysRule& rule) { automatic_tracking_days_rule = rule; }
    void setActivityRule(const AutomaticTrackingActivityRule& rule) { automatic_tracking_activity_rule = rule; }
    const AutomaticTrackingShiftRule& shiftRule() const { return automatic_tracking_shift_rule; }
    const AutomaticTrackingDaysRule& daysRule() const { return automatic_tracking_days_rule; }
    const AutomaticTrackingActivityRule& activityRule() const { return automatic_tracking_activity_rule; }
    // An automatic rule is present when its organization is set.
    bool hasShiftRule() const { return automatic_tracking_shift_rule.organization_id != 0; }
    bool hasDaysRule() const { return automatic_tracking_days_rule.organization_id != 0; }
    bool hasActivityRule() const { return automatic_tracking_activity_rule.organization_id != 0; }
    bool hasScheduleRule() const { return hasDaysRule() || hasShiftRule(); }
    // The days rule when present, else the activity rule when present, else the shift rule (present or not).
    const AutomaticTrackingBaseRule& automaticRule() const;
    // The rules of the three lists and the present automatic rules.
    std::size_t ruleCount() const;

    bool hasPassiveTrackingRules(uint32_t organization) const;
    bool hasSiteRules(uint32_t organization) const;
    bool hasProjectRules(uint32_t organization) const;
    bool hasRestrictStartRule(uint32_t organization) const;
    // Decided by the first passive rule that holds the site; false when none does.
    bool isPassiveTrackingActive(uint32_t site, const boost::posix_time::ptime& t) const;
    bool isAnyPassiveTrackingActive(const boost::posix_time::ptime& t) const;
    // The organization of the first passive rule that holds the site; 0 when none does.
    uint32_t passiveTrackingOrganization(uint32_t site) const;
    bool isProjectAllowedAtSite(uint32_t site, uint32_t project) const;
    // The first rule of the site; the all-zero SiteRule (NoSiteRule) when it has none.
    SiteRule siteRule(uint32_t site) const;
    static const SiteRule NoSiteRule;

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
