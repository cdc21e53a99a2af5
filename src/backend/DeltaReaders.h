// The fields of each delta feed's items, read into the record the item updates (a copy of the cached record, or a
// new one). Members the item lacks keep their values. The feed's names differ from the stored files' names in
// many places; the readers hold the feed's. Definitions by group: DeltaAccountFeeds.cpp (organizations, projects,
// tasks), DeltaLimitFeeds.cpp (limit groups, periods and times, tracked times, break policies, work sessions), DeltaPlaceFeeds.cpp
// (sites, shift periods, rules, the remote tracking state).
#pragma once
#include "backend/DeltaArchive.h"

namespace Kestrion {

struct Organization;
struct Project;
struct Task;
struct LimitGroup;
struct LimitPeriod;
struct LimitTime;
struct TrackedTime;
struct Site;
struct ShiftPeriod;
struct BreakPolicy;
struct RemoteTrackingState;
struct WorkBreakSession;

// Without a "features" member the organization gains "projects" and "location_tracking".
void readDelta(DeltaArchive& ar, Organization& organization);
// A present "integration" object replaces all five of its texts; "settings.idle_timeout" as
// ProjectMetadata::loadIdleTimeout reads it.
void readDelta(DeltaArchive& ar, Project& project);
// Every member of the item becomes an attribute. A "status" member is worked out again; without one the task keeps
// its status and the attribute it came from.
void readDelta(DeltaArchive& ar, Task& task);
void readDelta(DeltaArchive& ar, LimitGroup& group);
void readDelta(DeltaArchive& ar, LimitPeriod& period);
void readDelta(DeltaArchive& ar, LimitTime& limitTime);
void readDelta(DeltaArchive& ar, TrackedTime& tracked);
void readDelta(DeltaArchive& ar, BreakPolicy& policy);
// Of the blocks, only taken breaks count: per policy the one taken last.
void readDelta(DeltaArchive& ar, WorkBreakSession& session);
void readDelta(DeltaArchive& ar, Site& site);
void readDelta(DeltaArchive& ar, ShiftPeriod& shift);
void readDelta(DeltaArchive& ar, RemoteTrackingState& state);

// Rule items; the organization of project-association and site rules is derived by the rule updater.
void readDelta(DeltaArchive& ar, PassiveTrackingRule& rule);
void readDelta(DeltaArchive& ar, ProjectAssociationRule& rule);
void readDelta(DeltaArchive& ar, SiteRule& rule);
void readDelta(DeltaArchive& ar, AutomaticTrackingShiftRule& rule);
void readDelta(DeltaArchive& ar, AutomaticTrackingDaysRule& rule);
// "wait_until_active" is always true afterwards.
void readDelta(DeltaArchive& ar, AutomaticTrackingActivityRule& rule);

} // namespace Kestrion
