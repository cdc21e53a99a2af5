// The automatic start/stop controller on real calendars: the four 2026 clock-change weekends of Berlin and New
// York, driven on the fake clock from one scheduled moment to the next. The session's stop at the end of the
// automatic window is played by the test, as the tracker would make it. Every rule kind schedules only a few
// evaluations an hour, never one that is due already, and starts tracking at the moments of its periods.
#include "AutoStartStopTestSupport.h"
#include "common/Eventually.h"
#include "core/TimeUtil.h"
#include "model/BreakInfo.h"
#include "model/LimitInfo.h"

#include <algorithm>
#include <functional>
#include <map>

namespace {

using namespace auto_start_stop_testing;
using testing_support::eventually;

struct Weekend {
    const char* zone;
    const char* friday; // local date of the Friday before the change
};

const Weekend kWeekends[] = {
    {"Europe/Berlin", "2026-03-27"},
    {"Europe/Berlin", "2026-10-23"},
    {"America/New_York", "2026-03-06"},
    {"America/New_York", "2026-10-30"},
};

ptime local(const std::string& date, int dayOffset, const char* time)
{
    const ptime wall = boost::posix_time::time_from_string(date + " " + time) + boost::gregorian::days(dayOffset);
    return Utility::LocalToUtc(wall);
}

// The activity rule's period at t, from the local calendar: from the midnight that begins the day before t's
// local day, for 72 hours.
TimeWindow activityPeriod(const ptime& t)
{
    const ptime start = Utility::LocalToUtc(ptime(Utility::UtcToLocal(t).date() - boost::gregorian::days(1)));
    return TimeWindow{start, start + hours(72)};
}

// What one run produced.
struct Outcome {
    std::vector<ptime> starts;
    std::vector<ptime> stops;
    std::vector<Controller::Posted> posted;
    std::string failure;
};

class AutoStartStopCalendar : public AutoStartStopControllerTest {
protected:
    // Starts the controller at `from` and plays every scheduled evaluation and every end of the running
    // tracking's automatic window until `to`. The window is the installed rule's period at the start unless
    // the test gives it.
    Outcome play(const Rules& rules, const ShiftPeriodMap& shifts, const ptime& from, const ptime& to,
                 const std::function<TimeWindow(const ptime&)>& windowAt = nullptr)
    {
        Outcome result;
        Clock::SetNow(from);
        backend.tracking = false;
        Controller controller;
        startWith(controller, rules, ptime(), shifts);
        TimeWindow window; // of the running tracking
        std::size_t seen = 0;
        for (int step = 0; step < 1000; ++step) {
            if (backend.startCount() > seen) {
                seen = backend.startCount();
                const ptime startedAt = backend.starts.back().at;
                window = windowAt ? windowAt(startedAt) : controller.persistentState().periodAt(startedAt);
            }
            const ptime due = controller.lastDue();
            const bool sessionEnds = backend.tracking && window.isSet() && (due.is_special() || window.stop <= due);
            const ptime next = sessionEnds ? window.stop : due;
            if (next.is_special() || next > to) break;
            if (next < Clock::Now()) {
                result.failure = "an evaluation due before now at " + boost::posix_time::to_simple_string(next);
                break;
            }
            Clock::SetNow(next);
            if (sessionEnds) {
                // The session ends tracking at the end of its automatic window.
                backend.stopTrackingWithSource(NotificationSource::AUTO_START_STOP, next);
                TrackingStateChanged.notify(false, Project(), Task(), LimitInfo(), BreakInfo(),
                                            NotificationSource::AUTO_START_STOP);
            } else {
                controller.wake();
            }
            if (!eventually([&] { return controller.lastDue() > next; }, std::chrono::seconds(2))) {
                result.failure = "evaluations keep falling due at " + boost::posix_time::to_simple_string(next);
                break;
            }
        }
        controller.stop();
        for (const Start& s : backend.starts) result.starts.push_back(s.at);
        for (const auto& s : backend.stops) result.stops.push_back(s.second);
        {
            std::lock_guard lock(controller.duesMutex);
            result.posted = controller.posted;
        }
        backend.starts.clear();
        backend.stops.clear();
        return result;
    }

    // At most `limit` evaluations scheduled within any clock hour, none due at or before the moment it was
    // scheduled.
    static void expectFewEvaluations(const Outcome& outcome, std::size_t limit)
    {
        std::map<ptime, std::size_t> perHour;
        std::size_t dueAlready = 0;
        ptime first;
        for (const Controller::Posted& p : outcome.posted) {
            const ptime hour(p.at.date(), boost::posix_time::hours(p.at.time_of_day().hours()));
            ++perHour[hour];
            if (p.due <= p.at && dueAlready++ == 0) first = p.at;
        }
        EXPECT_EQ(dueAlready, 0u) << "the first scheduled at " << first;
        for (const auto& [hour, count] : perHour) EXPECT_LE(count, limit) << "in the hour from " << hour;
    }
};

TEST_F(AutoStartStopCalendar, DaysRulesStartAtTheirLocalTimesOverClockChangeWeekends)
{
    for (const Weekend& weekend : kWeekends) {
        SCOPED_TRACE(std::string(weekend.zone) + " " + weekend.friday);
        useZone(weekend.zone);
        const std::string friday = weekend.friday;
        // Saturday by day and by night, Sunday by day with a second period that overlaps its end.
        const Rules rules = daysRule(7,
                                     {{{Saturday}, hours(9), hours(17)},
                                      {{Saturday}, hours(22), hours(6)},
                                      {{Sunday}, hours(9), hours(17)},
                                      {{Sunday}, hours(16), hours(20)}});
        const Outcome result =
            play(rules, ShiftPeriodMap(), local(friday, 0, "12:00:00"), local(friday, 3, "12:00:00"));
        EXPECT_EQ(result.failure, "");
        expectFewEvaluations(result, 4);
        const std::vector<ptime> starts{local(friday, 1, "09:00:00"), local(friday, 1, "22:00:00"),
                                        local(friday, 2, "09:00:00"), local(friday, 2, "17:00:01")};
        EXPECT_EQ(result.starts, starts);
        const std::vector<ptime> stops{local(friday, 1, "17:00:00"), local(friday, 2, "06:00:00"),
                                       local(friday, 2, "17:00:00"), local(friday, 2, "20:00:00")};
        EXPECT_EQ(result.stops, stops);
    }
}

TEST_F(AutoStartStopCalendar, OverlappingShiftsStartOncePerShift)
{
    for (const Weekend& weekend : kWeekends) {
        SCOPED_TRACE(std::string(weekend.zone) + " " + weekend.friday);
        useZone(weekend.zone);
        const ptime saturday =
            boost::posix_time::time_from_string(std::string(weekend.friday) + " 00:00:00") + boost::gregorian::days(1);
        ShiftPeriodMap shifts;
        shifts.insert(ShiftPeriod("a", 1, 7, saturday + hours(8), saturday + hours(12)));
        shifts.insert(ShiftPeriod("b", 2, 7, saturday + hours(32), saturday + hours(36))); // Sunday 08-12 UTC
        shifts.insert(ShiftPeriod("c", 3, 7, saturday + hours(34), saturday + hours(38))); // Sunday 10-14 UTC
        shifts.insert(ShiftPeriod("d", 4, 7, saturday + hours(24 * 7 + 8), saturday + hours(24 * 7 + 12)));
        Rules rules;
        rules.setShiftRule(AutomaticTrackingShiftRule(7, 1, "shifts", 11, 0, false));
        const Outcome result = play(rules, shifts, saturday - hours(12), saturday + hours(72));
        EXPECT_EQ(result.failure, "");
        expectFewEvaluations(result, 4);
        const std::vector<ptime> starts{saturday + hours(8), saturday + hours(32), saturday + hours(36) + seconds(1)};
        EXPECT_EQ(result.starts, starts);
        const std::vector<ptime> stops{saturday + hours(12), saturday + hours(36), saturday + hours(38)};
        EXPECT_EQ(result.stops, stops);
    }
}

TEST_F(AutoStartStopCalendar, TheActivityRuleEvaluatesAtLocalMidnightsAndAfterEachStop)
{
    for (const Weekend& weekend : kWeekends) {
        SCOPED_TRACE(std::string(weekend.zone) + " " + weekend.friday);
        useZone(weekend.zone);
        const std::string friday = weekend.friday;
        const ptime from = local(friday, 0, "12:00:00");
        const ptime to = local(friday, 4, "12:00:00");
        // Tracking runs to the end of the period it started in; the stop's evaluation starts it again.
        std::vector<ptime> starts;
        std::vector<ptime> stops;
        for (ptime t = from;;) {
            starts.push_back(t);
            const ptime stop = activityPeriod(t).stop;
            if (stop > to) break;
            stops.push_back(stop);
            t = stop + seconds(1);
        }
        // Sunday's midnight, then the end of Monday's 72 hours from Saturday (Tuesday 01:00 in spring, Monday
        // 23:00 in autumn).
        ASSERT_EQ(stops.size(), 2u);
        EXPECT_EQ(stops[0], local(friday, 2, "00:00:00"));
        Rules rules;
        rules.setActivityRule(AutomaticTrackingActivityRule(7, 3, "always", 11, 0, false));
        const Outcome result = play(rules, ShiftPeriodMap(), from, to, &activityPeriod);
        EXPECT_EQ(result.failure, "");
        expectFewEvaluations(result, 4);
        EXPECT_EQ(result.starts, starts);
        EXPECT_EQ(result.stops, stops);
        // Every other evaluation falls on a local midnight.
        for (const Controller::Posted& p : result.posted) {
            if (std::find(stops.begin(), stops.end(), p.due - seconds(1)) != stops.end()) continue;
            EXPECT_EQ(Utility::UtcToLocal(p.due).time_of_day(), boost::posix_time::time_duration(0, 0, 0))
                << "due " << p.due;
        }
    }
}

// A tracker that refuses every start (a missing consent, a limit reached): each refused start counts as the
// attempt, and the next one comes at the next local midnight, never at once.
TEST_F(AutoStartStopCalendar, TheActivityRuleTriesARefusedStartOncePerLocalDay)
{
    backend.refuseStarts = true;
    for (const Weekend& weekend : kWeekends) {
        SCOPED_TRACE(std::string(weekend.zone) + " " + weekend.friday);
        useZone(weekend.zone);
        const std::string friday = weekend.friday;
        Rules rules;
        rules.setActivityRule(AutomaticTrackingActivityRule(7, 3, "always", 11, 0, false));
        const Outcome result =
            play(rules, ShiftPeriodMap(), local(friday, 0, "12:00:00"), local(friday, 4, "12:00:00"));
        EXPECT_EQ(result.failure, "");
        expectFewEvaluations(result, 2);
        const std::vector<ptime> starts{local(friday, 0, "12:00:00"), local(friday, 1, "00:00:00"),
                                        local(friday, 2, "00:00:00"), local(friday, 3, "00:00:00"),
                                        local(friday, 4, "00:00:00")};
        EXPECT_EQ(result.starts, starts);
        EXPECT_TRUE(result.stops.empty());
        EXPECT_LE(result.posted.size(), starts.size() + 1);
    }
}

} // namespace
