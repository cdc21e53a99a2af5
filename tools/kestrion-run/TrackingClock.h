// The time the backend's tracking has run, on the steady clock: a clock set back or forward while it runs moves the
// wall clock away from the tracking's start label, not this length.
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <chrono>

namespace Kestrion {
class Backend;
}

class TrackingClock {
public:
    // The length of the running tracking; zero while none runs. A tracking seen for the first time is anchored by
    // the wall clock's reading since its start then (never below zero).
    boost::posix_time::time_duration sample(Kestrion::Backend& backend);
    // How far the wall clock was set forward (negative: back) since the anchor, at the last sample; zero without a
    // tracking.
    boost::posix_time::time_duration clockMoved() const { return moved_; }

private:
    boost::posix_time::ptime start_; // the start label of the anchored tracking; not-a-date-time for none
    std::chrono::steady_clock::time_point anchor_;
    boost::posix_time::time_duration moved_;
};
