#include "tracker/AutoStartStopState.h"

#include "core/Clock.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using boost::posix_time::hours;
using boost::posix_time::ptime;
using boost::posix_time::time_duration;
using boost::posix_time::time_from_string;
using Kestrion::TimeWindow;

namespace {

// The shapes of the rule records the state is built from.
struct BaseRule {
    uint32_t organization_id = 0;
    uint32_t id = 0;
    std::string name;
    uint32_t start_project_id = 0;
    uint32_t start_task_id = 0;
    uint32_t fallback_project_id = 0;
    bool wait_until_active = false;
};

// Occurrences on its days from t's day on (the tests run with local time = UTC), the first whose stop is after t.
struct FixedPeriod {
    uint32_t days_of_week = 0; // bit n: week day n, 0 Sunday
    time_duration start_time;
    time_duration stop_time;

    std::pair<ptime, ptime> periodAt(const ptime& t) const
    {
        for (int day = 0; day < 8; ++day) {
            const auto date = t.date() + boost::gregorian::days(day);
            if (!(days_of_week & (1u << date.day_of_week().as_number()))) continue;
            const ptime start(date, start_time);
            const ptime stop(date, stop_time <= start_time ? stop_time + hours(24) : stop_time);
            if (stop > t) return {start, stop};
        }
        return {ptime(), ptime()};
    }
};

struct DaysRule : BaseRule {
    std::vector<FixedPeriod> times;
};

struct Rules {
    BaseRule automatic_tracking_shift_rule;
    DaysRule automatic_tracking_days_rule;
    BaseRule automatic_tracking_activity_rule;
};

struct Shift {
    std::string id;
    uint32_t shift_id = 0;
    uint32_t organization_id = 0;
    ptime start, stop;
};

using State = Kestrion::BasicAutoStartStopState<BaseRule, FixedPeriod>;

constexpr uint32_t Sunday = 1u << 0, Monday = 1u << 1;

ptime at(const char* text) { return time_from_string(text); }

BaseRule rule(uint32_t organization)
{
    BaseRule r;
    r.organization_id = organization;
    r.id = 5;
    r.name = "rule";
    r.start_project_id = 11;
    return r;
}

class AutoStartStopStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tz = std::getenv("TZ");
        savedTz_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "UTC", 1);
        tzset();
        Kestrion::Clock::SetNow(at("2026-03-04 15:00:00")); // a Wednesday
    }
    void TearDown() override
    {
        Kestrion::Clock::Reset();
        if (savedTz_)
            setenv("TZ", savedTz_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> savedTz_;
};

TEST_F(AutoStartStopStateTest, WithoutRuleTheStateIsEmpty)
{
    const State state = State::fromRules(Rules{}, std::list<Shift>{});
    EXPECT_EQ(state.kind(), State::None);
    EXPECT_TRUE(state.isEmpty());
    EXPECT_FALSE(state.hasRule());
    EXPECT_EQ(state.organizationId(), 0u);
    const ptime infinity(boost::posix_time::pos_infin);
    EXPECT_EQ(state.periodAt(Kestrion::Clock::NowSeconds()), (TimeWindow{infinity, infinity}));
    EXPECT_FALSE(state.periodAt(Kestrion::Clock::NowSeconds()).isSet());
    EXPECT_EQ(state, State{});
}

TEST_F(AutoStartStopStateTest, ShiftWindowsAreTheOrganisationsOrderedByStart)
{
    Rules rules;
    rules.automatic_tracking_shift_rule = rule(3);
    // The lower id holds the later shift: the lookup still finds the window that holds the moment.
    const std::list<Shift> shifts{
        {"a", 1, 3, at("2026-03-04 10:00:00"), at("2026-03-04 12:00:00")},
        {"b", 1, 3, at("2026-03-04 08:00:00"), at("2026-03-04 09:00:00")},
        {"c", 1, 4, at("2026-03-04 06:00:00"), at("2026-03-04 20:00:00")}, // another organisation
    };
    const State state = State::fromRules(rules, shifts);
    EXPECT_EQ(state.kind(), State::Shift);
    EXPECT_EQ(state.organizationId(), 3u);
    ASSERT_EQ(state.windows().size(), 2u);

    const ptime infinity(boost::posix_time::pos_infin);
    struct Case {
        const char* t;
        TimeWindow window;
    };
    const Case cases[] = {
        {"2026-03-04 07:00:00", {at("2026-03-04 08:00:00"), at("2026-03-04 09:00:00")}}, // wholly after t
        {"2026-03-04 08:30:00", {at("2026-03-04 08:00:00"), at("2026-03-04 09:00:00")}},
        {"2026-03-04 09:00:00", {at("2026-03-04 10:00:00"), at("2026-03-04 12:00:00")}}, // stop excluded
        {"2026-03-04 11:00:00", {at("2026-03-04 10:00:00"), at("2026-03-04 12:00:00")}},
        {"2026-03-04 12:00:00", {infinity, infinity}},
    };
    for (const Case& c : cases) EXPECT_EQ(state.periodAt(at(c.t)), c.window) << c.t;
    EXPECT_TRUE(state.periodAt(at("2026-03-04 08:30:00")).contains(at("2026-03-04 08:30:00")));
    EXPECT_FALSE(state.periodAt(at("2026-03-04 07:00:00")).contains(at("2026-03-04 07:00:00")));

    // Only shifts of other organisations: a shift rule without windows is empty.
    rules.automatic_tracking_shift_rule = rule(9);
    const State none = State::fromRules(rules, shifts);
    EXPECT_EQ(none.kind(), State::Shift);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_FALSE(none.periodAt(at("2026-03-04 11:00:00")).isSet());
}

TEST_F(AutoStartStopStateTest, DaysRuleGivesTheCurrentOrNextPeriod)
{
    Rules rules;
    static_cast<BaseRule&>(rules.automatic_tracking_days_rule) = rule(3);
    rules.automatic_tracking_days_rule.times = {{Monday, hours(9), hours(17)}};
    rules.automatic_tracking_activity_rule = rule(3); // the days rule comes first
    const State state = State::fromRules(rules, std::list<Shift>{});
    EXPECT_EQ(state.kind(), State::Days);
    EXPECT_TRUE(state.hasRule());

    const TimeWindow monday{at("2026-03-02 09:00:00"), at("2026-03-02 17:00:00")};
    EXPECT_EQ(state.periodAt(at("2026-03-02 08:00:00")), monday);
    EXPECT_FALSE(monday.contains(at("2026-03-02 08:00:00")));
    EXPECT_EQ(state.periodAt(at("2026-03-02 10:00:00")), monday);
    EXPECT_TRUE(monday.contains(at("2026-03-02 10:00:00")));
    EXPECT_EQ(state.periodAt(at("2026-03-02 18:00:00")),
              (TimeWindow{at("2026-03-09 09:00:00"), at("2026-03-09 17:00:00")}));

    // Of several periods, one that holds t wins; else the earliest start after t.
    rules.automatic_tracking_days_rule.times = {
        {Monday, hours(13), hours(15)}, {Monday, hours(9), hours(10)}, {Sunday | Monday, hours(11), hours(12)}};
    const State several = State::fromRules(rules, std::list<Shift>{});
    EXPECT_EQ(several.periodAt(at("2026-03-02 08:00:00")),
              (TimeWindow{at("2026-03-02 09:00:00"), at("2026-03-02 10:00:00")}));
    EXPECT_EQ(several.periodAt(at("2026-03-02 13:30:00")),
              (TimeWindow{at("2026-03-02 13:00:00"), at("2026-03-02 15:00:00")}));
    EXPECT_EQ(several.periodAt(at("2026-03-02 10:30:00")),
              (TimeWindow{at("2026-03-02 11:00:00"), at("2026-03-02 12:00:00")}));
    // Sorted: Monday-only periods (lacking Sunday) before the Sunday-and-Monday one, then by start time.
    ASSERT_EQ(several.periods().size(), 3u);
    EXPECT_EQ(several.periods()[0].start_time, hours(9));
    EXPECT_EQ(several.periods()[1].start_time, hours(13));
    EXPECT_EQ(several.periods()[2].days_of_week, Sunday | Monday);
}

TEST_F(AutoStartStopStateTest, ActivityRuleCoversThreeLocalDaysAroundT)
{
    Rules rules;
    rules.automatic_tracking_activity_rule = rule(3);
    const State state = State::fromRules(rules, std::list<Shift>{});
    EXPECT_EQ(state.kind(), State::Activity);
    EXPECT_FALSE(state.isEmpty()); // never empty
    const TimeWindow window = state.periodAt(Kestrion::Clock::NowSeconds());
    EXPECT_EQ(window, (TimeWindow{at("2026-03-03 00:00:00"), at("2026-03-06 00:00:00")}));
    EXPECT_TRUE(window.contains(Kestrion::Clock::NowSeconds()));
}

TEST_F(AutoStartStopStateTest, FixedPeriodOrderTable)
{
    struct Case {
        FixedPeriod a, b;
        bool less;
    };
    const Case cases[] = {
        {{Monday, hours(9), hours(17)}, {Sunday, hours(9), hours(17)}, true}, // a lacks Sunday
        {{Sunday, hours(9), hours(17)}, {Monday, hours(9), hours(17)}, false},
        {{Monday, hours(8), hours(17)}, {Monday, hours(9), hours(10)}, true},
        {{Monday, hours(9), hours(16)}, {Monday, hours(9), hours(17)}, true},
        {{Monday, hours(9), hours(17)}, {Monday, hours(9), hours(17)}, false},
        {{Monday | (1u << 31), hours(9), hours(17)}, {Monday, hours(1), hours(2)}, false}, // bit 31 differs
    };
    for (const Case& c : cases)
        EXPECT_EQ(State::fixedPeriodLess(c.a, c.b), c.less) << c.a.days_of_week << " " << c.b.days_of_week;
}

TEST_F(AutoStartStopStateTest, EqualityIgnoresRuleIdNameAndFallback)
{
    Rules rules;
    static_cast<BaseRule&>(rules.automatic_tracking_days_rule) = rule(3);
    rules.automatic_tracking_days_rule.times = {{Monday, hours(9), hours(17)}};
    const State a = State::fromRules(rules, std::list<Shift>{});

    Rules renamed = rules;
    renamed.automatic_tracking_days_rule.id = 99;
    renamed.automatic_tracking_days_rule.name = "other";
    renamed.automatic_tracking_days_rule.fallback_project_id = 4;
    EXPECT_EQ(a, State::fromRules(renamed, std::list<Shift>{}));

    Rules changed = rules;
    changed.automatic_tracking_days_rule.start_task_id = 2;
    EXPECT_NE(a, State::fromRules(changed, std::list<Shift>{}));
    changed = rules;
    changed.automatic_tracking_days_rule.wait_until_active = true;
    EXPECT_NE(a, State::fromRules(changed, std::list<Shift>{}));
    changed = rules;
    changed.automatic_tracking_days_rule.times[0].stop_time = hours(18);
    EXPECT_NE(a, State::fromRules(changed, std::list<Shift>{}));
    changed = rules;
    changed.automatic_tracking_days_rule.organization_id = 4;
    EXPECT_NE(a, State::fromRules(changed, std::list<Shift>{}));
}

TEST_F(AutoStartStopStateTest, AutomaticWindowOfTheProjectsOrganisation)
{
    Rules rules;
    rules.automatic_tracking_shift_rule = rule(3);
    const std::list<Shift> shifts{{"a", 1, 3, at("2026-03-04 10:00:00"), at("2026-03-04 12:00:00")}};
    const State state = State::fromRules(rules, shifts);

    const auto inside = Kestrion::automaticWindowAt(state, 3, at("2026-03-04 11:00:00"));
    EXPECT_EQ(inside.kind, 1);
    EXPECT_EQ(inside.start, at("2026-03-04 10:00:00"));
    EXPECT_EQ(inside.end, at("2026-03-04 12:00:00"));
    // Another organisation, or a moment outside the window: kind 0 without times.
    for (const auto& window : {Kestrion::automaticWindowAt(state, 4, at("2026-03-04 11:00:00")),
                               Kestrion::automaticWindowAt(state, 3, at("2026-03-04 09:00:00")),
                               Kestrion::automaticWindowAt(State{}, 0, at("2026-03-04 11:00:00"))}) {
        EXPECT_EQ(window.kind, 0);
        EXPECT_TRUE(window.start.is_not_a_date_time());
        EXPECT_TRUE(window.end.is_not_a_date_time());
    }
}

} // namespace
