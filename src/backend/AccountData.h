// The cached data of the signed-in account. Assigning a freshly built block resets all of it at sign-out.
#pragma once
#include "backend/BackendPrivate.h"
#include "model/BreakPolicies.h"
#include "model/LimitGroupMap.h"
#include "model/LimitPeriodMap.h"
#include "model/LimitTime.h"
#include "model/OrganizationMap.h"
#include "model/ProjectMRU.h"
#include "model/ProjectMap.h"
#include "model/RemoteTrackingState.h"
#include "model/Rules.h"
#include "model/ShiftPeriodMap.h"
#include "model/SiteMap.h"
#include "model/TaskMap.h"
#include "model/TrackedTime.h"
#include "model/UserInfo.h"
#include "tracker/WorkBreakSession.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <string>

namespace Kestrion {

struct BackendPrivate::AccountData {
    UserInfo user; // the not-logged-in user until sign-in
    bool primaryDevice = false;
    std::string confirmationToken; // the account-confirmation token
    bool userState = false;
    boost::posix_time::ptime lastRefresh;
    boost::posix_time::ptime nextDelta; // earliest moment of the next delta fetch
    int32_t refreshInterval = 300; // seconds, until the delta feed sets it
    ProjectMRU recentProjects;
    OrganizationMap organizations;
    TrackedTimeMap trackedTimes;
    LimitTimeMap limitTimes;
    RemoteTrackingState remoteTracking; // another client of the same user
    RemoteTrackingState mirroredTracking; // the tracking of another client that the running mirror follows
    ProjectMap projects;
    LimitPeriodMap limitPeriods;
    LimitGroupMap limitGroups;
    TaskMap tasks;
    SiteMap sites;
    Rules rules;
    BreakPolicies breakPolicies;
    ShiftPeriodMap shiftPeriods;
    WorkBreakSessions workBreakSessions; // per organisation, from the delta feed and the recorded blocks
};

} // namespace Kestrion
