// The automatic tracking rule of an organisation as installed for the signed-in user: which kind of rule is in
// force, the rule's base fields, and the periods in which it applies. A plain value: every reader works on its
// own copy.
//
// Written over the rule records (the base rule with organization_id, start_project_id, start_task_id and
// wait_until_active; the fixed period with days_of_week, start_time, stop_time and periodAt), so the
// installed type is BasicAutoStartStopState<AutomaticTrackingBaseRule, AutomaticTrackingFixedPeriod>.
#pragma once
#include "core/TimeUtil.h"
#include "tracker/AutomaticWindow.h"
#include "tracker/TimeWindow.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace Kestrion {

namespace auto_start_stop_detail {

// The week-day bits of a period's day set (bit n is week day n, 0 Sunday).
template <class Days>
uint32_t dayBits(const Days& days)
{
    if constexpr (requires { days.bits(); })
        return days.bits();
    else
        return static_cast<uint32_t>(days);
}

} // namespace auto_start_stop_detail

template <class Rule, class FixedPeriod>
class BasicAutoStartStopState {
public:
    enum Kind : int32_t { None = 0, Shift = 1, Days = 2, Activity = 3 };

    // The first automatic rule that the rule set holds, in the order shift, days, activity (a rule is set when
    // its organisation is). The shift windows are those of the rule's organisation, ordered by start time,
    // so the lookup finds the window that holds a moment whatever the shift periods' ids are.
    template <class Rules, class ShiftPeriods>
    static BasicAutoStartStopState fromRules(const Rules& rules, const ShiftPeriods& shifts)
    {
        BasicAutoStartStopState state;
        if (rules.automatic_tracking_shift_rule.organization_id != 0) {
            state.kind_ = Shift;
            state.rule_ = rules.automatic_tracking_shift_rule;
            for (const auto& shift : shifts) {
                if (shift.organization_id == state.rule_.organization_id)
                    state.windows_.push_back(TimeWindow{shift.start, shift.stop});
            }
            std::stable_sort(state.windows_.begin(), state.windows_.end(),
                             [](const TimeWindow& a, const TimeWindow& b) {
                                 return a.start < b.start || (a.start == b.start && a.stop < b.stop);
                             });
        } else if (rules.automatic_tracking_days_rule.organization_id != 0) {
            state.kind_ = Days;
            state.rule_ = rules.automatic_tracking_days_rule;
            state.periods_.assign(rules.automatic_tracking_days_rule.times.begin(),
                                  rules.automatic_tracking_days_rule.times.end());
            std::stable_sort(state.periods_.begin(), state.periods_.end(), &fixedPeriodLess);
        } else if (rules.automatic_tracking_activity_rule.organization_id != 0) {
            state.kind_ = Activity;
            state.rule_ = rules.automatic_tracking_activity_rule;
        }
        return state;
    }

    // a before b: at the first week-day bit (from Sunday) in which the day sets differ, the one lacking that
    // day first; equal day sets by start time, then stop time.
    static bool fixedPeriodLess(const FixedPeriod& a, const FixedPeriod& b)
    {
        const uint32_t da = auto_start_stop_detail::dayBits(a.days_of_week);
        const uint32_t db = auto_start_stop_detail::dayBits(b.days_of_week);
        if (da != db) {
            const uint32_t lowest = (da ^ db) & (~(da ^ db) + 1);
            return (db & lowest) != 0;
        }
        if (a.start_time != b.start_time) return a.start_time < b.start_time;
        return a.stop_time < b.stop_time;
    }

    Kind kind() const { return kind_; }
    const Rule& rule() const { return rule_; }
    const std::vector<TimeWindow>& windows() const { return windows_; }
    const std::vector<FixedPeriod>& periods() const { return periods_; }
    uint32_t organizationId() const { return rule_.organization_id; }
    bool isEmpty() const
    {
        return kind_ == None || (kind_ == Shift && windows_.empty()) || (kind_ == Days && periods_.empty());
    }
    bool hasRule() const { return !isEmpty(); }

    // The period that governs t; (+infinity, +infinity), which is not set, when none does.
    TimeWindow periodAt(const boost::posix_time::ptime& t) const
    {
        const boost::posix_time::ptime infinity(boost::posix_time::pos_infin);
        TimeWindow best{infinity, infinity};
        if (isEmpty()) return best;
        switch (kind_) {
        case Shift:
            // The first window that has not ended; it may lie wholly after t.
            for (const TimeWindow& w : windows_) {
                if (w.stop > t) return w;
            }
            return best;
        case Days:
            for (const FixedPeriod& p : periods_) {
                const auto [start, stop] = p.periodAt(t);
                const TimeWindow w{start, stop};
                if (!w.isSet()) continue;
                if (w.contains(t)) return w;
                if (w.start >= t && w.start < best.start) best = w;
            }
            return best;
        case Activity: {
            const boost::posix_time::ptime start = Utility::StartOfLocalDay(t - boost::posix_time::hours(24));
            return TimeWindow{start, start + boost::posix_time::hours(72)};
        }
        default: return best;
        }
    }

    // The first start of a period strictly after t; not-a-date-time when none is known. Periods may overlap, so
    // this can come before the end of the period that holds t.
    boost::posix_time::ptime firstStartAfter(const boost::posix_time::ptime& t) const
    {
        using boost::posix_time::ptime;
        ptime first;
        const auto consider = [&](const ptime& start) {
            if (!start.is_special() && start > t && (first.is_special() || start < first)) first = start;
        };
        if (isEmpty() || t.is_special()) return first;
        switch (kind_) {
        case Shift:
            for (const TimeWindow& w : windows_) consider(w.start);
            break;
        case Days:
            for (const FixedPeriod& p : periods_) {
                const auto [start, stop] = p.periodAt(t);
                if (start.is_special() || stop.is_special()) continue;
                if (start > t) {
                    consider(start);
                } else {
                    // Begun: its next occurrence.
                    consider(p.periodAt(stop).first);
                }
            }
            break;
        case Activity:
            // The coming local midnight (a day has 23 to 25 hours).
            consider(Utility::StartOfLocalDay(Utility::StartOfLocalDay(t) + boost::posix_time::hours(30)));
            break;
        default: break;
        }
        return first;
    }

    // The rule's id, name and fallback project take no part.
    bool operator==(const BasicAutoStartStopState& other) const
    {
        if (kind_ != other.kind_ || rule_.organization_id != other.rule_.organization_id ||
            rule_.start_project_id != other.rule_.start_project_id ||
            rule_.start_task_id != other.rule_.start_task_id ||
            rule_.wait_until_active != other.rule_.wait_until_active || windows_ != other.windows_ ||
            periods_.size() != other.periods_.size())
            return false;
        for (std::size_t i = 0; i < periods_.size(); ++i) {
            const FixedPeriod& a = periods_[i];
            const FixedPeriod& b = other.periods_[i];
            if (auto_start_stop_detail::dayBits(a.days_of_week) != auto_start_stop_detail::dayBits(b.days_of_week) ||
                a.start_time != b.start_time || a.stop_time != b.stop_time)
                return false;
        }
        return true;
    }
    bool operator!=(const BasicAutoStartStopState& other) const { return !(*this == other); }

private:
    Kind kind_ = None;
    Rule rule_; // all zero with an empty name for kind None
    std::vector<TimeWindow> windows_; // Shift only, by start time
    std::vector<FixedPeriod> periods_; // Days only, sorted by fixedPeriodLess
};

// The window that governs a session of the organisation at a time: the state's kind with its period when the
// state's rule belongs to the organisation and the period holds the time; else kind 0 without times.
template <class State>
core::tracker::AutomaticWindow automaticWindowAt(const State& state, uint32_t organizationId,
                                                 const boost::posix_time::ptime& at)
{
    if (state.organizationId() != organizationId) return {};
    const TimeWindow window = state.periodAt(at);
    if (!window.contains(at)) return {};
    return {static_cast<int32_t>(state.kind()), window.start, window.stop};
}

} // namespace Kestrion
