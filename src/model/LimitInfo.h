// The limit situation of a project at one moment: the duration periods that run, the window within which
// tracking is allowed, and when the situation next changes. The default value means no limit applies.
#pragma once
#include "model/LimitPeriod.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <string>

namespace Kestrion {

struct LimitInfo {
    LimitPeriod dailyPeriod; // slot 1
    LimitPeriod weeklyPeriod; // slot 2
    LimitPeriod windowPeriod; // the window within which tracking is allowed
    int32_t kind = 0; // window kind: 0 none, 1 daily, 2 shift
    boost::posix_time::ptime nextWindowStart;
    boost::posix_time::ptime nextLimitStart;

    // 1 daily and 2 shift; any other limit-group type gives no window kind.
    static int kindFromType(int type);

    // Adds to the used time of both duration periods; the window is left alone.
    void addUsed(const boost::posix_time::time_duration& d);
    bool containsPeriod(const std::string& id) const;
    bool hasKind() const { return kind != 0; }
    bool hasLimit() const { return weeklyPeriod.isSet() || dailyPeriod.isSet(); }
    // The duration period with less time left; a tie goes to the daily period.
    LimitPeriod tighterPeriod() const;
    boost::posix_time::time_duration tighterRemaining() const;
    bool isExhausted() const;
    // Tracking at t lies outside the allowed window.
    bool isRestrictedAt(const boost::posix_time::ptime& t) const;
    boost::posix_time::time_duration remainingInWindow(const boost::posix_time::ptime& t) const;
    // The smallest time left at t and the slot giving it (0 none, 1 daily, 2 weekly, 3 daily window,
    // 4 shift window); out is written only when something limits.
    int computeRemaining(const boost::posix_time::ptime& t, boost::posix_time::time_duration& out) const;
    boost::posix_time::time_duration remaining(const boost::posix_time::ptime& t) const;
    int limitingSlot(const boost::posix_time::ptime& t) const;
    boost::posix_time::ptime nextStart() const;
    // When the limit situation next changes; not-a-date-time when nothing is due.
    boost::posix_time::ptime nextChange() const;
};

// Equal when the three slots hold the same periods and the window kind is the same.
inline bool operator==(const LimitInfo& a, const LimitInfo& b)
{
    return a.dailyPeriod == b.dailyPeriod && a.weeklyPeriod == b.weeklyPeriod && a.windowPeriod == b.windowPeriod &&
        a.kind == b.kind;
}
inline bool operator!=(const LimitInfo& a, const LimitInfo& b) { return !(a == b); }

} // namespace Kestrion
