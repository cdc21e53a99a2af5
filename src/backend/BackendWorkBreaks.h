// What the work-break bookkeeping (tracker/WorkBreakSession.h) reads of the cached account data, through the
// backend's lookups; each takes the state lock, which is recursive, so the bookkeeping may run under it.
#pragma once
#include "tracker/WorkBreakSession.h"

namespace Kestrion {

class BackendPrivate;

class BackendWorkBreakAccount : public WorkBreakAccount {
public:
    explicit BackendWorkBreakAccount(BackendPrivate& backend) : backend_(backend) {}

    boost::posix_time::time_duration workSessionGap(uint32_t organizationId) override;
    uint32_t blockOrganization(const ActivityData& block) override;
    BreakPolicy breakPolicy(uint32_t breakId) override;
    BreakPolicies breakPolicies() override;

private:
    BackendPrivate& backend_;
};

} // namespace Kestrion
