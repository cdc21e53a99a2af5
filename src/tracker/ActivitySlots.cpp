// The activity slots and their screenshot sub-slots. Slots start on whole minutes of the hour (see
// Utility::FloorToInterval); the sub-slots are counted from the start of their activity slot.
#include "tracker/ActivityTracker.h"

#include "core/Log.h"
#include "core/Random.h"
#include "core/TimeUtil.h"

#include <cmath>
#include <random>

namespace Kestrion {

using boost::posix_time::ptime;
using boost::posix_time::seconds;

void ActivityTracker::CalculateActivitySlot(const ptime& t, int interval, ptime& start, ptime& next, bool exact)
{
    LOG_DEBUG("Calculating Activity Start based on " << t);
    next = activitySlotEnd(t, interval);
    start = exact ? t : next - seconds(interval);
}

ptime ActivityTracker::activitySlotEnd(const ptime& t, int interval)
{
    return Utility::FloorToInterval(t, interval) + seconds(interval);
}

int ActivityTracker::screenSubSlotSeconds(int interval, int frequency)
{
    return static_cast<int>(std::ceil(static_cast<double>(interval) / static_cast<double>(frequency)));
}

void ActivityTracker::CalculateScreenSlot(const ptime& t, int interval, int frequency, ptime& slotStart,
                                          ptime& shotTime)
{
    const ptime whole(t.date(), seconds(t.time_of_day().total_seconds()));
    LOG_DEBUG("Calculating Screenshot Slot based on " << whole);
    const ptime slot = Utility::FloorToInterval(whole, interval);
    const long sub = screenSubSlotSeconds(interval, frequency);
    const long elapsed = (whole - slot).total_seconds();
    const long into = elapsed % sub;
    const long rest = sub - into;
    std::uniform_real_distribution<double> draw(0.1, 0.9);
    const double u = draw(Random::Engine());
    shotTime = whole + seconds(static_cast<long>(std::trunc(u * static_cast<double>(rest))));
    slotStart = whole - seconds(into);
}

} // namespace Kestrion
