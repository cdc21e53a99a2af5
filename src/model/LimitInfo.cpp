#include "model/LimitInfo.h"

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::time_duration;

int LimitInfo::kindFromType(int type) { return type == 1 || type == 2 ? type : 0; }

void LimitInfo::addUsed(const time_duration& d)
{
    weeklyPeriod.used += d;
    dailyPeriod.used += d;
}

bool LimitInfo::containsPeriod(const std::string& id) const
{
    return weeklyPeriod.period_id == id || dailyPeriod.period_id == id || windowPeriod.period_id == id;
}

LimitPeriod LimitInfo::tighterPeriod() const
{
    if (weeklyPeriod.isSet() && dailyPeriod.isSet()) {
        return dailyPeriod.remaining() <= weeklyPeriod.remaining() ? dailyPeriod : weeklyPeriod;
    }
    if (weeklyPeriod.isSet()) {
        return weeklyPeriod;
    }
    if (dailyPeriod.isSet()) {
        return dailyPeriod;
    }
    return LimitPeriod();
}

time_duration LimitInfo::tighterRemaining() const { return tighterPeriod().remaining(); }

bool LimitInfo::isExhausted() const { return hasLimit() && tighterRemaining() <= time_duration(0, 0, 0); }

bool LimitInfo::isRestrictedAt(const ptime& t) const
{
    if (kind == 0) {
        return false;
    }
    if (!windowPeriod.isSet()) {
        return true;
    }
    return !(windowPeriod.start_time <= t && windowPeriod.stop_time > t);
}

time_duration LimitInfo::remainingInWindow(const ptime& t) const
{
    if (windowPeriod.isSet() && windowPeriod.start_time <= t && windowPeriod.stop_time > t) {
        return windowPeriod.stop_time - t;
    }
    return time_duration(0, 0, 0);
}

int LimitInfo::computeRemaining(const ptime& t, time_duration& out) const
{
    time_duration minimum(boost::posix_time::pos_infin);
    int slot = 0;
    if (weeklyPeriod.isSet() && weeklyPeriod.remaining() < minimum) {
        minimum = weeklyPeriod.remaining();
        slot = 2;
    }
    if (kind != 0 && remainingInWindow(t) < minimum) {
        minimum = remainingInWindow(t);
        slot = kind == 1 ? 3 : 4;
    }
    if (dailyPeriod.isSet() && dailyPeriod.remaining() < minimum) {
        minimum = dailyPeriod.remaining();
        slot = 1;
    }
    if (!minimum.is_special()) {
        out = minimum;
    }
    return slot;
}

time_duration LimitInfo::remaining(const ptime& t) const
{
    time_duration out(0, 0, 0);
    computeRemaining(t, out);
    return out;
}

int LimitInfo::limitingSlot(const ptime& t) const
{
    time_duration out(0, 0, 0);
    return computeRemaining(t, out);
}

ptime LimitInfo::nextStart() const
{
    if (nextLimitStart.is_not_a_date_time()) {
        return nextWindowStart;
    }
    if (nextWindowStart.is_not_a_date_time()) {
        return nextLimitStart;
    }
    return nextLimitStart < nextWindowStart ? nextLimitStart : nextWindowStart;
}

ptime LimitInfo::nextChange() const
{
    ptime result;
    const auto offer = [&result](const ptime& t) {
        if (result.is_not_a_date_time() || t < result) {
            result = t;
        }
    };
    if (weeklyPeriod.isSet()) {
        offer(weeklyPeriod.stop_time);
    }
    if (dailyPeriod.isSet()) {
        offer(dailyPeriod.stop_time);
    }
    if (kind != 0 && windowPeriod.isSet()) {
        offer(windowPeriod.stop_time);
    }
    const ptime start = nextStart();
    if (!start.is_not_a_date_time()) {
        offer(start);
    }
    return result;
}

} // namespace Kestrion
