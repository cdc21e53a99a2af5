// The work-break bookkeeping of one organisation: the work counted in its current work session and, per break
// policy, when that policy's break was last taken in it. From it follows when a restricted break is available.
// The operations take no lock; the owner of the container guards it.
#pragma once
#include "model/BreakPolicies.h"
#include "model/BreakPolicy.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <list>
#include <map>

namespace Kestrion {

struct ActivityData;
enum class OperationStatus : int32_t;

// The server's restriction_type of a break policy.
enum class BreakRestriction : int32_t {
    None = 0, // always available
    PerSession = 1, // once per work session, after the block requirement
    PerBlock = 2, // once per earning block
    FirstBlockEarned = 3, // the first block must be earned, later ones count as earned
};

// What the bookkeeping needs of the account data.
class WorkBreakAccount {
public:
    virtual ~WorkBreakAccount() = default;
    // The pause after which a new work session of the organisation begins.
    virtual boost::posix_time::time_duration workSessionGap(uint32_t organizationId) = 0;
    // The organisation of the block's project when it is known, else that of its break policy.
    virtual uint32_t blockOrganization(const ActivityData& block) = 0;
    // The empty policy for an unknown id.
    virtual BreakPolicy breakPolicy(uint32_t breakId) = 0;
    virtual BreakPolicies breakPolicies() = 0;
};

class WorkBreakSessions;

struct WorkBreakSession {
    struct Block {
        boost::posix_time::ptime break_taken_at;
        boost::posix_time::time_duration break_session_elapsed{0, 0, 0};
    };

    uint32_t id = 0;
    uint32_t organization_id = 0;
    boost::posix_time::ptime starts_at;
    boost::posix_time::ptime last_activity;
    boost::posix_time::time_duration tracked{0, 0, 0};
    boost::posix_time::time_duration local_tracked{0, 0, 0};
    std::map<uint32_t, Block> work_session_blocks; // by break policy id

    // The due time that means "available now"; not-a-date-time means no due time is known.
    static const boost::posix_time::ptime AvailableNow;

    // When the policy's break becomes available after `current` of unrecorded work at now.
    static boost::posix_time::ptime breakDueTime(const WorkBreakSessions& sessions, const BreakPolicy& policy,
                                                 const boost::posix_time::ptime& now,
                                                 const boost::posix_time::time_duration& current,
                                                 WorkBreakAccount& account);
    static bool isAvailable(const WorkBreakSessions& sessions, const BreakPolicy& policy,
                            const boost::posix_time::ptime& now, const boost::posix_time::time_duration& current,
                            WorkBreakAccount& account);
    // The organisation's policies that are available, in the account's order.
    static BreakPolicies availableBreaks(const WorkBreakSessions& sessions, uint32_t organizationId,
                                         const boost::posix_time::ptime& now,
                                         const boost::posix_time::time_duration& current, WorkBreakAccount& account);
    static Block& recordBreakTaken(WorkBreakSessions& sessions, const BreakPolicy& policy,
                                   const boost::posix_time::ptime& t, WorkBreakAccount& account);
    // Counts a block recorded here (Recorded), accepted by the server (Accepted) or refused by it (Rejected).
    static void applyActivity(WorkBreakSessions& sessions, const ActivityData& block, OperationStatus status,
                              WorkBreakAccount& account);
    // Merges the server's record; `pending` are the blocks still waiting for upload, in queue order, which are
    // counted again on top of a record of the same session.
    static void update(WorkBreakSessions& sessions, const WorkBreakSession& incoming,
                       const std::list<ActivityData>& pending, WorkBreakAccount& account);
    // The organisation's record for work at t: a new one after a pause of at least the work-session gap.
    static WorkBreakSession& sessionFor(WorkBreakSessions& sessions, uint32_t organizationId,
                                        const boost::posix_time::ptime& t, WorkBreakAccount& account);
};

// At most one record per organisation.
class WorkBreakSessions : public std::list<WorkBreakSession> {
public:
    WorkBreakSession* find(uint32_t organizationId);
    const WorkBreakSession* find(uint32_t organizationId) const;
};

} // namespace Kestrion
