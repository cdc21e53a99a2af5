// Writes copies of the cached lists to the store after the state lock is released, so that lookups never wait
// for a file write. Each copy carries a sequence number drawn under the state lock; a copy older than the one
// last written of its list is skipped, so writes that finish out of order never put an older list over a newer.
#pragma once
#include "core/RankedMutex.h"
#include "model/BreakPolicies.h"
#include "model/LimitGroupMap.h"
#include "model/LimitPeriodMap.h"
#include "model/OrganizationMap.h"
#include "model/ProjectMap.h"
#include "model/Rules.h"
#include "model/ShiftPeriodMap.h"
#include "model/SiteMap.h"
#include "model/TaskMap.h"

#include <boost/optional.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

namespace Kestrion {

class Storage;

// The lists one change leaves to be written; taken under the state lock.
struct ListCopies {
    uint64_t sequence = 0;
    boost::optional<OrganizationMap> organizations;
    boost::optional<ProjectMap> projects;
    boost::optional<TaskMap> tasks;
    boost::optional<std::pair<LimitGroupMap, LimitPeriodMap>> limits;
    boost::optional<SiteMap> sites;
    boost::optional<Rules> rules;
    boost::optional<ShiftPeriodMap> shiftPeriods;
    boost::optional<BreakPolicies> breakPolicies;
};

class ListWriter {
public:
    explicit ListWriter(Storage& storage) : storage_(storage) {}
    // The number of a copy; drawn under the state lock.
    uint64_t nextSequence() { return ++sequence_; }
    // Writes the lists the copy holds, each unless a newer copy of it was written already. Called without the
    // state lock.
    void write(const ListCopies& copies);

private:
    enum List { Organizations, Projects, Tasks, Limits, Sites, RuleSet, ShiftPeriods, Policies, Lists };
    bool newer(List list, uint64_t sequence);

    Storage& storage_;
    std::atomic<uint64_t> sequence_{0};
    RankedMutex<> mutex_{LockRank::ListWriter}; // one writer at a time
    std::array<uint64_t, Lists> written_{};
};

} // namespace Kestrion
