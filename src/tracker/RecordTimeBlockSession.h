// A short-lived session that turns a span of past time (a resumed open tracking, kept idle time) into ordinary
// activity blocks on the slot grid: no input, applications, URLs or screenshots, only the extensions of its set
// (limits and break), and every block recorded through the tracker at once. It is never stepped by the timer.
#pragma once
#include "tracker/ActivityTracker.h"
#include "tracker/Session.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace Kestrion {

class RecordTimeBlockSession : public core::tracker::Session {
public:
    // The project and task from the backend's cache; the set is installed and initialised with start. Without
    // a set, the time block set. Its blocks are of the pass of the clock.
    RecordTimeBlockSession(ActivityTracker& tracker, const boost::posix_time::ptime& start, unsigned int projectId,
                           unsigned int taskId, const BreakInfo& breakInfo, uint32_t flags,
                           ClockPass pass = CurrentPass,
                           std::unique_ptr<core::tracker::impl::ExtensionsVector::ImplBase> set = nullptr);

    // Generates the blocks of [start, stop) slot by slot with slots of `interval` seconds (ten minutes for an
    // interval under a minute or longer than a block counts) and answers the time that the extensions did not
    // let through. A cut block is tried once more in the last five minutes of its
    // slot; a cut during a break ends the recording there.
    boost::posix_time::time_duration record(const boost::posix_time::ptime& start, const boost::posix_time::ptime& stop,
                                            int interval);

    void push_activity(const TrackedActivity& block) override;
    // The spans of the blocks it handed over, in order.
    const std::vector<std::pair<boost::posix_time::ptime, boost::posix_time::ptime>>& handedOver() const
    {
        return handed;
    }

private:
    ClockPass pass;
    std::vector<std::pair<boost::posix_time::ptime, boost::posix_time::ptime>> handed;
};

} // namespace Kestrion
