// What a delta feed's updater tells the containers of the other feeds, so that the values derived from them stay
// consistent: an organization's settings in its projects, the server's tracked and used times in the projects,
// break policies and limit periods, the organizations' supports-breaks flag. Each context refers to the account
// data's containers and lives for one feed of one pass; the hooks run under the backend's state lock.
//
// Hooks: onClear() after the container was emptied, onRemove(record) before the record leaves it, onUpdate(record)
// after the item was read into it (before it is stored), onFinish(changed) once at the end of the feed.
#pragma once
#include "model/BreakPolicies.h"
#include "model/LimitGroupMap.h"
#include "model/LimitPeriodMap.h"
#include "model/LimitTime.h"
#include "model/OrganizationMap.h"
#include "model/ProjectMap.h"
#include "model/SiteMap.h"
#include "model/TrackedTime.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <map>

namespace Kestrion {

// The server's figure of a record set to a new value, moving the running total by the same difference.
void moveServerTracked(Project& project, const boost::posix_time::time_duration& value);
void moveServerBreakTime(BreakPolicy& policy, const boost::posix_time::time_duration& value);
void moveServerUsed(LimitPeriod& period, const boost::posix_time::time_duration& value);

struct NoContext {
    void onClear() {}
    template <class T>
    void onRemove(const T&)
    {}
    template <class T>
    void onUpdate(T&)
    {}
    void onFinish(bool) {}
};

struct OrganizationContext : NoContext {
    OrganizationContext(ProjectMap& projects, const BreakPolicies& policies) : projects(projects), policies(policies) {}
    // Sets the organization's supports-breaks flag from the policies and applies it to its projects.
    void onUpdate(Organization& organization);

    ProjectMap& projects;
    const BreakPolicies& policies;
};

struct ProjectContext : NoContext {
    ProjectContext(const OrganizationMap& organizations, const TrackedTimeMap& trackedTimes)
        : organizations(organizations), trackedTimes(trackedTimes)
    {}
    // Applies the project's organization and the server's tracked time of the project.
    void onUpdate(Project& project);

    const OrganizationMap& organizations;
    const TrackedTimeMap& trackedTimes;
};

struct LimitPeriodContext : NoContext {
    LimitPeriodContext(const LimitGroupMap& groups, const LimitTimeMap& limitTimes)
        : groups(groups), limitTimes(limitTimes)
    {}
    // The organization of the period's group and the server's used time of the period.
    void onUpdate(LimitPeriod& period);

    const LimitGroupMap& groups;
    const LimitTimeMap& limitTimes;
};

struct LimitTimeContext : NoContext {
    explicit LimitTimeContext(LimitPeriodMap& periods) : periods(periods) {}
    // Every period's server-used time becomes 0.
    void onClear();
    void onUpdate(LimitTime& limitTime);

    LimitPeriodMap& periods;
};

struct TrackedTimeContext : NoContext {
    TrackedTimeContext(ProjectMap& projects, BreakPolicies& policies) : projects(projects), policies(policies) {}
    // Every project's and break policy's server figure becomes 0.
    void onClear();
    void onUpdate(TrackedTime& tracked);

    ProjectMap& projects;
    BreakPolicies& policies;
};

// Works out which organizations have break policies at the end of the feed.
struct BreakPolicyContext : NoContext {
    BreakPolicyContext(OrganizationMap& organizations, ProjectMap& projects, const TrackedTimeMap& trackedTimes,
                       const BreakPolicies& policies)
        : organizations(organizations), projects(projects), trackedTimes(trackedTimes), policies(policies)
    {}
    void onClear();
    void onRemove(const BreakPolicy& policy);
    void onUpdate(BreakPolicy& policy);
    // When changed: every organization cleared or touched takes its new flag, and its projects with it.
    void onFinish(bool changed);

    OrganizationMap& organizations;
    ProjectMap& projects;
    const TrackedTimeMap& trackedTimes;
    const BreakPolicies& policies;
    bool cleared = false;
    std::map<uint32_t, bool> touched; // organization id: has a policy
};

struct RuleContext : NoContext {
    RuleContext(const ProjectMap& projects, const SiteMap& sites) : projects(projects), sites(sites) {}
    // The organization of the cached site with that id; 0 when there is none.
    uint32_t organizationOfSite(uint32_t siteId) const;

    const ProjectMap& projects;
    const SiteMap& sites;
};

} // namespace Kestrion
