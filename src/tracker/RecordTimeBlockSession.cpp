#include "tracker/RecordTimeBlockSession.h"

#include "core/Log.h"
#include "tracker/ActivityTracker.h"
#include "tracker/ExtensionSets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Kestrion {

using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;
using boost::posix_time::time_duration;

namespace {

constexpr int DefaultInterval = 600;
// A block counts its seconds in 16 bits: a longer slot could not be recorded as one block.
constexpr int LongestInterval = std::numeric_limits<uint16_t>::max();

// The end of the grid slot of `minutes` minutes that holds t.
ptime slotEndOf(const ptime& t, int slotMinutes)
{
    const time_duration clock = t.time_of_day();
    const auto minute = static_cast<float>(clock.minutes());
    const int first = static_cast<int>(std::floor(minute / static_cast<float>(slotMinutes))) * slotMinutes;
    return ptime(t.date(), boost::posix_time::hours(clock.hours()) + minutes(first + slotMinutes));
}

} // namespace

RecordTimeBlockSession::RecordTimeBlockSession(ActivityTracker& tracker, const ptime& start, unsigned int projectId,
                                               unsigned int taskId, const BreakInfo& breakInfo, uint32_t flags,
                                               ClockPass pass,
                                               std::unique_ptr<core::tracker::impl::ExtensionsVector::ImplBase> set)
    : Session(tracker, start, NotificationSource::NONE, projectId, taskId, breakInfo, flags), pass(pass)
{
    install(set ? std::move(set) : core::tracker::sets::timeBlock());
}

void RecordTimeBlockSession::push_activity(const TrackedActivity& block)
{
    handed.emplace_back(block.start, block.start + seconds(block.reading.tracked));
    tracker.pushActivity(block, pass);
}

time_duration RecordTimeBlockSession::record(const ptime& start, const ptime& stop, int interval)
{
    if (interval < 60 || interval > LongestInterval) {
        // A slot shorter than a minute has no place on the minute grid; one longer than a block holds would
        // lose the rest of each slot.
        LOG_INFO("Time block interval of " << interval << " seconds, using " << DefaultInterval);
        interval = DefaultInterval;
    }
    const int slotMinutes = interval / 60;
    const bool breakTime = is_break;
    time_duration discarded = seconds(0);
    ptime slotEnd = slotEndOf(start, slotMinutes);
    ptime cur = start;
    while (cur < stop) {
        const ptime blockEnd = std::min(slotEnd, stop);
        ptime t = cur;
        NotificationSource reason = NotificationSource::NONE;
        // A block that does not move on counts as cut, so the span always advances.
        if (!generate_activity(t, blockEnd, reason) || t <= cur) {
            const ptime mark = slotEnd - minutes(5);
            if (t < mark && mark < blockEnd) {
                discarded += mark - t;
                t = mark; // the last five minutes of the slot are tried again
            } else {
                discarded += blockEnd - t;
                t = slotEnd;
            }
        }
        cur = t;
        if (breakTime && discarded >= seconds(1)) {
            if (cur < stop) discarded += stop - cur;
            break;
        }
        if (cur >= slotEnd) slotEnd += minutes(slotMinutes);
    }
    return discarded;
}

} // namespace Kestrion
